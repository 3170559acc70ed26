// database_file.cpp: the workspace file behind an open database — opening and checking it,
// and the owner file written while it is open.
#include "database_file.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform_util.h"
#include "storage.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace mapengine::detail {
namespace {

constexpr int kBusyTimeoutMs = 5000;

std::uint32_t Big_Endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// The file must exist and be a regular file; stat only, nothing opened.
void Check_File_Exists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(Fs_Path(path), ec);
  if (!std::filesystem::exists(status)) throw Error("there is no file " + path);
  if (!std::filesystem::is_regular_file(status)) throw Error(path + " is not a file");
}

// Refuses, before any query, a file that is no SQLite database or is shorter than its header
// says (SQLite would read such a file as far as it goes). The header is read through the
// connection's own file: opening and closing a descriptor of our own would drop every POSIX
// lock this process holds on the file, those of other threads' connections included.
void Check_File_Header(sqlite3* connection, const std::string& path) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    throw Error("cannot read " + path);
  }
  sqlite3_int64 file_size = 0;
  if (file->pMethods->xFileSize(file, &file_size) != SQLITE_OK) throw Error("cannot read " + path);
  const auto size = static_cast<std::uintmax_t>(file_size);
  unsigned char header[100] = {};
  if (size < sizeof header ||
      file->pMethods->xRead(file, header, static_cast<int>(sizeof header), 0) != SQLITE_OK) {
    throw Error("the file is too short to be a workspace (" + std::to_string(size) + " bytes)");
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating NUL
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    throw Error("the file is not an SQLite database");
  }
  std::uint64_t page_size = Big_Endian(header + 16, 2);
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = Big_Endian(header + 28, 4);
  const bool pages_valid = pages > 0 && Big_Endian(header + 24, 4) == Big_Endian(header + 92, 4);
  // A write-ahead log may hold pages beyond the file's end until it is checkpointed.
  std::error_code ec;
  const std::uintmax_t wal_size = std::filesystem::file_size(Fs_Path(path + "-wal"), ec);
  const bool wal_holds_pages = !ec && wal_size > 0;
  if (pages_valid && !wal_holds_pages && page_size * pages > size) {
    throw Error("the file is truncated: its header counts " + std::to_string(page_size * pages) +
                " bytes, the file has " + std::to_string(size));
  }
}

bool Is_Writable(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  const std::filesystem::path p = Fs_Path(path);
  return access(p.c_str(), W_OK) == 0 && access(p.parent_path().c_str(), W_OK) == 0;
#endif
}

// A file URI for SQLite: every byte outside the unreserved set percent-encoded.
std::string File_Uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

// Switching a file into write-ahead logging needs a moment alone with it, and SQLite then
// answers "busy" at once instead of waiting: retry until the busy timeout. Answers the
// journal mode the file is in afterwards.
std::string Enter_Wal(sqlite3* connection, const std::string& path) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL", -1, &statement, nullptr);
    std::string mode;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_OK) return mode;
    const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() > deadline) {
      throw Error("cannot open " + path + ": choosing the journal: " + sqlite3_errstr(rc));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::string Owner_File(const DatabaseImpl& db) {
  const std::filesystem::path p = Fs_Path(db.path);
  return Utf8_Path(p.parent_path()) +
         static_cast<char>(std::filesystem::path::preferred_separator) + "~$" +
         Utf8_Path(p.stem()) + ".mdb";
}

void Write_Owner_File(const DatabaseImpl& db) {
  std::ofstream out(Fs_Path(Owner_File(db)), std::ios::binary | std::ios::trunc);
  out << Process_Id() << ' ' << Host_Name() << '\n';
}

void Open_File(DatabaseImpl& db) {
  Check_File_Exists(db.path);
  db.read_only = !Is_Writable(db.path);
  if (db.read_only) {
    // A file left in write-ahead-log mode cannot be read plainly where nothing may be
    // written; nothing changes it while it is open here.
    db.connection = Connection::Open(File_Uri(db.path) + "?mode=ro&immutable=1",
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  } else {
    db.connection = Connection::Open(db.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  }
  Check_File_Header(db.connection.get(), db.path);
  sqlite3_busy_timeout(db.connection.get(), kBusyTimeoutMs);
  Register_Sql_Functions(db.connection);
  Load_Workspace(db);
  if (!db.read_only) {
    if (Enter_Wal(db.connection.get(), db.path) != "wal") db.read_only = true;
  }
  if (!db.read_only) db.connection.Exec("PRAGMA synchronous = NORMAL", "choosing the sync level");
}

}  // namespace mapengine::detail
