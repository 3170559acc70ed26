// database_file.cpp: the workspace file behind an open database — opening and checking it,
// and the owner file written while it is open.
#include "database_file.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform_util.h"
#include "storage.h"

#ifndef _WIN32
#include <sys/stat.h>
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
  if (!std::filesystem::exists(status)) throw UnsoundFileError("there is no file " + path);
  if (!std::filesystem::is_regular_file(status)) throw UnsoundFileError(path + " is not a file");
}

// Refuses, before any query, a file that is no SQLite database. The header is read through
// the connection's own file: opening and closing a descriptor of our own would drop every
// POSIX lock this process holds on the file, those of other threads' connections included.
sqlite3_file* Connection_File(sqlite3* connection, const std::string& path) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    throw Error("cannot read " + path);
  }
  return file;
}

struct FileHeader {
  std::uintmax_t size = 0;  // of the file
  unsigned char bytes[100] = {};
  friend bool operator==(const FileHeader&, const FileHeader&) = default;
};

FileHeader Read_Header(sqlite3* connection, const std::string& path) {
  sqlite3_file* file = Connection_File(connection, path);
  sqlite3_int64 file_size = 0;
  if (file->pMethods->xFileSize(file, &file_size) != SQLITE_OK) throw Error("cannot read " + path);
  FileHeader header;
  header.size = static_cast<std::uintmax_t>(file_size);
  if (header.size < sizeof header.bytes ||
      file->pMethods->xRead(file, header.bytes, static_cast<int>(sizeof header.bytes), 0) !=
          SQLITE_OK) {
    throw UnsoundFileError("the file is too short to be a workspace (" +
                           std::to_string(header.size) + " bytes)");
  }
  return header;
}

void Check_File_Kind(const FileHeader& header) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating NUL
  if (std::memcmp(header.bytes, kMagic, sizeof kMagic) != 0) {
    throw UnsoundFileError("the file is not an SQLite database");
  }
}

// Refuses a file shorter than its header says (SQLite would read such a file as far as it
// goes). Asked inside a read transaction, so that no writer's commit falls between reading
// the header and the size.
void Check_File_Length(sqlite3* connection, const std::string& path) {
  const FileHeader header = Read_Header(connection, path);
  std::uint64_t page_size = Big_Endian(header.bytes + 16, 2);
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = Big_Endian(header.bytes + 28, 4);
  const bool pages_valid =
      pages > 0 && Big_Endian(header.bytes + 24, 4) == Big_Endian(header.bytes + 92, 4);
  // A write-ahead log may hold pages beyond the file's end until it is checkpointed.
  std::error_code ec;
  const std::uintmax_t wal_size = std::filesystem::file_size(Fs_Path(path + "-wal"), ec);
  const bool wal_holds_pages = !ec && wal_size > 0;
  if (pages_valid && !wal_holds_pages && page_size * pages > header.size) {
    throw UnsoundFileError("the file is truncated: its header counts " +
                           std::to_string(page_size * pages) + " bytes, the file has " +
                           std::to_string(header.size));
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
// journal mode the file is in afterwards; on a full disk, where the log cannot be made, the
// file stays as it is and the answer is empty.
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
    if ((rc & 0xFF) == SQLITE_FULL) return {};
    const bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() > deadline) {
      throw Error("cannot open " + path + ": choosing the journal: " + sqlite3_errstr(rc));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Checks the open connection's file and loads the workspace, all in one read transaction:
// what is read is one committed state of the file.
void Read_Workspace(DatabaseImpl& db) {
  sqlite3* connection = db.connection.get();
  Check_File_Kind(Read_Header(connection, db.path));
  sqlite3_busy_timeout(connection, kBusyTimeoutMs);
  Register_Sql_Functions(db.connection);
  db.connection.Exec("BEGIN", "reading the file");
  try {
    db.connection.Exec("PRAGMA schema_version", "reading the file's header");  // takes the lock
  } catch (const Error&) {
    // A file shorter than its header says reads as malformed: name the reason.
    if ((sqlite3_extended_errcode(connection) & 0xFF) == SQLITE_CORRUPT) {
      Check_File_Length(connection, db.path);
    }
    throw;
  }
  Check_File_Length(connection, db.path);
  Load_Workspace(db);
  db.connection.Exec("COMMIT", "reading the file");
}

// Whether a failed read-only open failed for want of the write-ahead log's index, which a
// reader that may not write the directory cannot create: not a fault of the file.
bool Wal_Index_Unavailable(const Connection& connection) {
  if (!connection) return true;
  const int code = sqlite3_extended_errcode(connection.get());
  const int primary = code & 0xFF;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_BUSY || primary == SQLITE_READONLY ||
         primary == SQLITE_PROTOCOL;
}

// What tells that another process changed the file: its identity, size and times, its header,
// and whether a write-ahead log lies beside it (a writer is at work).
struct FileState {
  FileHeader header;
  bool wal = false;
#ifndef _WIN32
  struct stat status {};
#endif
  [[nodiscard]] bool Same_As(const FileState& other) const {
#ifndef _WIN32
    const auto same_time = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (status.st_dev != other.status.st_dev || status.st_ino != other.status.st_ino ||
        status.st_size != other.status.st_size ||
        !same_time(status.st_mtim, other.status.st_mtim) ||
        !same_time(status.st_ctim, other.status.st_ctim)) {
      return false;
    }
#endif
    return header == other.header && wal == other.wal;
  }
};

FileState File_State(sqlite3* connection, const std::string& path) {
  FileState state;
  std::error_code ec;
  state.wal = std::filesystem::exists(std::filesystem::symlink_status(Fs_Path(path + "-wal"), ec));
#ifndef _WIN32
  if (::stat(path.c_str(), &state.status) != 0) throw Error("cannot read " + path);
#endif
  state.header = Read_Header(connection, path);
  return state;
}

// Whether the last failure on `connection` came from a full disk or the file-size limit.
bool Out_Of_Space(sqlite3* connection) {
  const int primary = sqlite3_extended_errcode(connection) & 0xFF;
  if (primary == SQLITE_FULL) return true;
  if (primary != SQLITE_IOERR) return false;
#ifdef _WIN32
  return false;
#else
  const int system_errno = sqlite3_system_errno(connection);
  return system_errno == ENOSPC || system_errno == EDQUOT || system_errno == EFBIG;
#endif
}

void Reset_Attempt(DatabaseImpl& db) {
  db.DiscardWorkingSet();
  db.connection.Close();
}

// A reader that may not write the file or its directory. It reads under SQLite's locks: a
// file in rollback-journal mode (how writers leave it) plainly, one in write-ahead-log mode
// through the log and its index that a writer at work keeps beside it. Only a file left in
// write-ahead-log mode with no log beside it, whose index this reader could not create, is
// read as immutable; that read counts only when the file did not change while it was made,
// and is repeated otherwise. A reader thus never takes a writer's half-written pages for a
// damaged file.
void Open_Read_Only(DatabaseImpl& db, const char* uri_options = "") {
  const std::string uri = File_Uri(db.path);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      db.connection =
          Connection::Open(uri + "?mode=ro" + uri_options,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
      Read_Workspace(db);
      return;
    } catch (const Error&) {
      if (!Wal_Index_Unavailable(db.connection)) throw;
    }
    Reset_Attempt(db);
    db.connection = Connection::Open(uri + "?mode=ro&immutable=1",
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    const FileState before = File_State(db.connection.get(), db.path);
    const bool wal_mode = before.header.bytes[18] == 2;  // the read format's version
    if (wal_mode && !before.wal) {
      std::exception_ptr failure;  // kept whole: an unsound file's error stays one
      try {
        Read_Workspace(db);
      } catch (const Error&) {
        failure = std::current_exception();
      }
      if (File_State(db.connection.get(), db.path).Same_As(before)) {
        if (failure) std::rethrow_exception(failure);
        return;
      }
    }
    Reset_Attempt(db);
    if (std::chrono::steady_clock::now() > deadline) {
      throw Error(
          "the file kept changing while it was read (another process is writing it); "
          "try again");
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

void Write_Owner_File(DatabaseImpl& db) {
  const std::string owner = Owner_File(db);
  const std::string content = std::to_string(Process_Id()) + ' ' + Host_Name() + '\n';
  NewFile made = Create_New_File(owner, content);
  if (made == NewFile::Exists) {
    // A stale owner file, a plain file, is replaced. Anything else in its place, a symbolic
    // link above all, is left as it is, and this session goes without an owner file.
    std::error_code ec;
    if (std::filesystem::symlink_status(Fs_Path(owner), ec).type() ==
            std::filesystem::file_type::regular &&
        std::filesystem::remove(Fs_Path(owner), ec)) {
      made = Create_New_File(owner, content);
    }
  }
  db.owner_file_written = made == NewFile::Written;
}

void Open_File(DatabaseImpl& db) {
  Check_File_Exists(db.path);
  db.read_only = !Is_Writable(db.path);
  if (db.read_only) {
    Open_Read_Only(db);
    return;
  }
  try {
    db.connection = Connection::Open(db.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    Read_Workspace(db);
  } catch (const Error&) {
    if (!db.connection || !Out_Of_Space(db.connection.get())) throw;
    // A file in write-ahead-log mode needs room for the log's index before it can be read;
    // on a full disk it is read the way a reader that may not write reads it, and the
    // session goes on read-only.
    Reset_Attempt(db);
    db.read_only = true;
    Open_Read_Only(db, "&readonly_shm=1");
    return;
  }
  // Without the log (another tool's journal mode, a full disk) the session goes on as in a
  // read-only directory: requests answer, nothing they change is written back.
  if (Enter_Wal(db.connection.get(), db.path) != "wal") db.read_only = true;
  if (!db.read_only) db.connection.Exec("PRAGMA synchronous = NORMAL", "choosing the sync level");
}

void Close_File(DatabaseImpl& db) noexcept {
  if (db.connection && !db.read_only) {
    // The last connection leaves the file in rollback-journal mode, which readers that may
    // not write the directory open under SQLite's locks. While another connection is open
    // the switch fails at once, and the file stays in write-ahead-log mode.
    sqlite3_busy_timeout(db.connection.get(), 0);
    sqlite3_exec(db.connection.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  }
  db.connection.Close();
  if (db.owner_file_written) {
    std::error_code ec;
    std::filesystem::remove(Fs_Path(Owner_File(db)), ec);
    db.owner_file_written = false;
  }
}

bool Reports_Damage(const Connection& connection) {
  if (!connection) return false;
  const int primary = sqlite3_extended_errcode(connection.get()) & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace mapengine::detail
