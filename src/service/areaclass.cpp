// service/areaclass.cpp: the area service object and the library-wide functions of the
// public C++ interface.
#include "quorvantis/areaclass.h"

#include <filesystem>
#include <system_error>

#include "coortext/coor_string.h"
#include "coortext/utf.h"
#include "mapengine/mapengine.h"
#include "platform/platform.h"
#include "service/area_request.h"
#include "service/lifecycle.h"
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
