// service/areaclass.cpp: the area service object and the library-wide functions of the
// public C++ interface.
#include "quorvantis/areaclass.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "coortext/coor_string.h"
#include "coortext/utf.h"
#include "mapengine/mapengine.h"
#include "platform/platform.h"
#include "service/area_request.h"
#include "service/lifecycle.h"
#include "service/strict_check.h"
#include "workspace/forms.h"
#include "workspace/module_state.h"

#ifndef QV_VERSION
#define QV_VERSION "0.0.0"
#endif

namespace quorvantis {
namespace {

void Require_Owner(std::thread::id owner) {
  if (std::this_thread::get_id() != owner) {
    throw Error(ErrorKind::WrongThread,
                "an areaclass object is used on a thread other than the one that created it");
  }
}

// Whether process `pid` has ended (false while it runs, or when that cannot be told).
bool Process_Ended(std::int64_t pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// The process id of a temporary file the engine writes a workspace into before renaming it,
// "<file>.tmp-PID" (with SQLite's "-journal" after it), or -1 for any other name.
std::int64_t Temp_File_Owner(std::string_view name, std::string_view file) {
  const std::string prefix = std::string(file) + ".tmp-";
  if (!name.starts_with(prefix)) return -1;
  name.remove_prefix(prefix.size());
  if (name.ends_with("-journal")) name.remove_suffix(std::string_view("-journal").size());
  if (name.empty() || name.size() > 18) return -1;
  std::int64_t pid = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// A killed init leaves its temporary files behind (nothing else ever removes them): those of
// processes that have ended go; those of a running init stay.
void Remove_Stale_Temp_Files(const std::string& dir, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path file(path);
  const std::string workspace = file.filename().string();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    for (const std::string& written : {workspace, workspace + ".new"}) {
      const std::int64_t pid = Temp_File_Owner(name, written);
      if (pid > 0 && Process_Ended(pid)) std::filesystem::remove(entry.path(), ec);
    }
  }
}

// One areaclass per thread for the free functions.
areaclass& Thread_Area() {
  thread_local areaclass area;
  return area;
}

}  // namespace

areaclass::areaclass() : owner_(std::this_thread::get_id()) {
  ModuleState& state = Module_State();
  ++state.live_objects;
  Run_Creation_Hook(*Real_Lifecycle_Ports(), state);
}

areaclass::~areaclass() {
  // Another thread's module state is out of reach; it closes when that thread ends. At exit
  // the state may have closed already, before an object of static storage duration.
  if (std::this_thread::get_id() != owner_ || !Module_State_Alive()) return;
  ModuleState& state = Module_State();
  // The workspace is shared by the thread's objects: it closes with the last of them.
  if (--state.live_objects > 0) return;
  try {
    Run_Destruction_Hook(*Real_Lifecycle_Ports(), state);
  } catch (...) {
  }
}

double areaclass::Area_Calculate_CK(std::u16string& Coor_Str) {
  Require_Owner(owner_);
  try {
    return quorvantis::Area_Calculate_CK(Coor_Str);
  } catch (const mapengine::Error& e) {
    throw Error(ErrorKind::Engine, e.what());
  }
}

double areaclass::Area_Calculate_CK(std::u16string_view Coor_Str) {
  std::u16string text(Coor_Str);
  return Area_Calculate_CK(text);
}

double areaclass::Area_Calculate_CK(std::string_view Coor_Str_Utf8) {
  std::u16string text = Utf8_To_Utf16(Coor_Str_Utf8);
  return Area_Calculate_CK(text);
}

double Measure_Strictly(const std::u16string& coor_str) {
  const std::int16_t count = Require_Measurable(coor_str);
  try {
    return quorvantis::Area_Calculate_CK(coor_str, count);
  } catch (const mapengine::Error& e) {
    throw Error(ErrorKind::Engine, e.what());
  }
}

void check_coor_str(std::u16string_view coor_str) {
  static_cast<void>(Require_Measurable(coor_str));
}

double area_km2(std::u16string_view coor_str) {
  static_cast<void>(Thread_Area());  // the thread's workspace, open
  return Measure_Strictly(std::u16string(coor_str));
}

double area_km2(std::string_view coor_str) {
  return area_km2(std::u16string_view(Utf8_To_Utf16(coor_str)));
}

std::string describe_message(std::u16string_view message) {
  std::string text = Utf16_To_Utf8(message);
  if (message == kNotClosedMessage) {
    text += " (a block has fewer than three points: the figure is not closed)";
  }
  return text;
}

std::string init_workspace(const std::string& dir, bool replace) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error(ErrorKind::Engine, "cannot create directory " + dir + ": " + ec.message());
  std::string path = dir;
  if (!path.empty() && !path.ends_with(Path_Separator()) && !path.ends_with('/')) {
    path += Path_Separator();
  }
  path += "AREAXDB.XDB";
  const std::string fresh = replace ? path + ".new" : path;
  Remove_Stale_Temp_Files(dir, path);
  try {
    if (replace) std::filesystem::remove(fresh, ec);
    mapengine::Database::CreateWorkspace(fresh, kStoredMapName, "1");
  } catch (const mapengine::Error& e) {
    throw Error(ErrorKind::Engine, e.what());
  }
  if (replace) {
    // A journal left by the old file must not be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
    std::filesystem::rename(fresh, path, ec);
    if (ec) throw Error(ErrorKind::Engine, "cannot replace " + path + ": " + ec.message());
  }
  return path;
}

std::u16string from_utf8(std::string_view text) { return Utf8_To_Utf16(text); }

std::string to_utf8(std::u16string_view text) { return Utf16_To_Utf8(text); }

int count_blocks(const std::u16string& coor_str) noexcept { return Count_Blocks(coor_str); }

std::string workspace_directory() { return Library_Directory(); }

const char* version() noexcept { return QV_VERSION; }

}  // namespace quorvantis
