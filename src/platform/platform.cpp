// platform/platform.cpp: POSIX and Windows forms of the platform services.
#include "platform/platform.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "coortext/utf.h"
#include "quorvantis/error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace quorvantis {
namespace {

#if defined(_WIN32)
// Finds the library's directory, deletes files, holds a database open and delivers messages, with
// separate Windows and POSIX code where the systems differ. Library_Directory cuts the file name
// off the path Module_Path finds, unless the environment names a directory. Show_Message counts a
// message, offers it to the thread's tap, then passes it to the process-wide handler or, without
// one, to stderr. The handler is shared under a mutex, while the count and the tap belong to each
// thread.
std::string Module_Path() {
  HMODULE module = nullptr;
  // The function's own address selects the module, so a DLL finds itself and not the executable
  // that loaded it. The reference count is left alone, so no FreeLibrary is due.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&Module_Path), &module)) {
    throw Error(ErrorKind::Engine, "cannot find the library's own module");
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw Error(ErrorKind::Engine, "cannot read the library's own file name");
    // A path that does not fit is cut and fills the buffer, so only a length below its size proves
    // the path whole; otherwise the buffer doubles, from 260 to 520 and on.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::u8string utf8 = std::filesystem::path(buffer).u8string();
  return std::string(utf8.begin(), utf8.end());
}
#else
std::string System_Reason(int error_number) { return std::strerror(error_number); }

// Does nothing; its address is what dladdr looks up to find the file holding this code.
void Anchor() {}

std::string Module_Path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) {
    throw Error(ErrorKind::Engine, "cannot find the library's own file");
  }
  std::error_code ec;
  // Resolves symbolic links, so a library reached through a link counts as lying in its real
  // file's directory.
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) path = std::filesystem::absolute(info.dli_fname, ec);
  return path.string();
}
#endif

// Holds the attribute database through a connection of its own. A raw descriptor would not
// do: on POSIX, closing any descriptor of a file drops every lock the process holds on it,
// including those of the spatial database's own connections to the same file.
class SqliteHeldDatabase final : public HeldDatabase {
 public:
  explicit SqliteHeldDatabase(const std::string& path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new, empty database. With
    // NOMUTEX SQLite does not serialize the connection, so two threads must not use it at once.
    const int rc = sqlite3_open_v2(path.c_str(), &connection_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite can hand out a connection even when opening fails. Its message is copied before the
      // close that frees it, and the close has to happen here because the destructor does not run
      // when the constructor throws.
      std::string reason =
          connection_ != nullptr ? sqlite3_errmsg(connection_) : sqlite3_errstr(rc);
      sqlite3_close(connection_);
      connection_ = nullptr;
      throw Error(ErrorKind::Engine, "cannot open the attribute database " + path + ": " + reason);
    }
  }
  ~SqliteHeldDatabase() override { Close(); }

  void Close() noexcept override {
    if (connection_ != nullptr) sqlite3_close(connection_);
    // Cleared so that IsOpen answers false and the destructor does not close it again.
    connection_ = nullptr;
  }
  [[nodiscard]] bool IsOpen() const noexcept override { return connection_ != nullptr; }

 private:
  sqlite3* connection_ = nullptr;
};

std::mutex g_handler_mutex;
MessageHandler g_handler;

void Default_Message(const std::u16string& message) {
  const std::string line = Utf16_To_Utf8(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view Path_Separator() noexcept {
#if defined(_WIN32)
  return "\\";
#else
  return "/";
#endif
}

std::string Library_Directory() {
  if (const char* dir = std::getenv("QUORVANTIS_WORKSPACE"); dir != nullptr && *dir != '\0') {
    // On POSIX "/data/ws//" becomes "/data/ws", while a lone "/" stays.
    std::string result = dir;
    while (result.size() > 1 && result.ends_with(Path_Separator())) result.pop_back();
    return result;
  }
  const std::string module = Module_Path();
  const auto cut = module.find_last_of(Path_Separator());
  if (cut == std::string::npos) throw Error(ErrorKind::Engine, "library path without directory");
  return module.substr(0, cut);
}

void Delete_File(const std::string& path) {
#if defined(_WIN32)
  // The path is taken as UTF-8, the form Module_Path answers in, and widened for DeleteFileW.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  if (!DeleteFileW(p.c_str())) {
    throw Error(ErrorKind::Engine,
                "cannot delete " + path + " (error " + std::to_string(GetLastError()) + ")");
  }
#else
  if (::unlink(path.c_str()) != 0) {
    throw Error(ErrorKind::Engine, "cannot delete " + path + ": " + System_Reason(errno));
  }
#endif
}

std::shared_ptr<HeldDatabase> Open_Held_Database(const std::string& path) {
  return std::make_shared<SqliteHeldDatabase>(path);
}

namespace {
thread_local std::uint64_t t_messages_shown = 0;
thread_local MessageTap t_message_tap;
}  // namespace

std::uint64_t Messages_Shown_On_This_Thread() noexcept { return t_messages_shown; }

MessageTap Set_Message_Tap_On_This_Thread(MessageTap tap) noexcept {
  const MessageTap previous = t_message_tap;
  t_message_tap = tap;
  return previous;
}

void Show_Message(const std::u16string& message) {
  // Counted before the tap is asked, so messages the tap takes count too.
  ++t_messages_shown;
  if (t_message_tap.take != nullptr && t_message_tap.take(t_message_tap.context, message)) return;
  MessageHandler handler;
  {
    // Only the copy is made under the lock. The handler runs outside it, so it may call
    // Show_Message or set_message_handler without deadlock; a handler being replaced may still be
    // called by another thread that has just copied it.
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  if (handler) {
    handler(message);
  } else {
    Default_Message(message);
  }
}

MessageHandler set_message_handler(MessageHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  // Taken and replaced under one lock, so the handler answered is exactly the one this call
  // replaced.
  MessageHandler previous = std::move(g_handler);
  g_handler = std::move(handler);
  return previous;
}

}  // namespace quorvantis
