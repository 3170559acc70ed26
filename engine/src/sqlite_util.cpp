// sqlite_util.cpp: owned SQLite connections and statements.
#include "sqlite_util.h"

#include <cstring>
#include <limits>

namespace mapengine::detail {

// Wraps the SQLite C API so that handles are freed by their owners and failures surface as Error
// with a readable reason. A Connection is opened first; a Statement is then prepared on it, given
// its values through Bind, and either stepped row by row and read by column, or run once without
// results. Parameters count from 1, columns from 0. A Statement keeps a pointer to its Connection
// for error messages, so the Connection object must neither move nor go away while the Statement
// is in use.
std::string Quote_Identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

Connection Connection::Open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection;
  // SQLite usually returns a handle even when opening fails, so it goes to its owner before rc is
  // looked at; the throw below then closes it.
  connection.db_.reset(raw);
  if (rc != SQLITE_OK) {
    const std::string why = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw Error("cannot open " + path + ": " + why);
  }
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

namespace {

// The system's reason behind a failed file operation ("No space left on device"), which
// SQLite's own message ("disk I/O error") leaves out; empty for other failures.
std::string System_Reason(sqlite3* db) {
  // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE, 778, gives 778 &
  // 0xFF = 10, which is SQLITE_IOERR.
  const int primary = sqlite3_extended_errcode(db) & 0xFF;
  if (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN) return {};
  const int system_errno = sqlite3_system_errno(db);
  if (system_errno == 0) return {};
  return std::string(" (") + std::strerror(system_errno) + ")";
}

}  // namespace

void Connection::Exec(const std::string& sql, std::string_view what) const {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message != nullptr ? message + System_Reason(db_.get()) : Message();
    sqlite3_free(message);
    throw Error(std::string(what) + ": " + why);
  }
}

std::string Connection::Message() const {
  return db_ ? sqlite3_errmsg(db_.get()) + System_Reason(db_.get()) : "no connection";
}

Statement::Statement(const Connection& connection, const std::string& sql, std::string_view what)
    : connection_(&connection), what_(what) {
  sqlite3_stmt* raw = nullptr;
  // Just the first statement in sql is compiled, as no tail pointer is asked for.
  if (sqlite3_prepare_v2(connection.get(), sql.c_str(), static_cast<int>(sql.size()), &raw,
                         nullptr) != SQLITE_OK) {
    throw Error(what_ + ": " + connection.Message());
  }
  stmt_.reset(raw);
}

namespace {

void Check_Bind(int rc, const Connection& connection, const std::string& what) {
  if (rc != SQLITE_OK) throw Error(what + ": " + connection.Message());
}

}  // namespace

Statement& Statement::Bind(int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Error(what_ + ": text too long");
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so a caller may pass a temporary.
  Check_Bind(sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT),
             *connection_, what_);
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  Check_Bind(sqlite3_bind_int64(stmt_.get(), index, value), *connection_, what_);
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  Check_Bind(sqlite3_bind_double(stmt_.get(), index, value), *connection_, what_);
  return *this;
}

Statement& Statement::Bind(int index, std::span<const unsigned char> blob) {
  if (blob.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Error(what_ + ": geometry too large");
  }
  Check_Bind(sqlite3_bind_blob(stmt_.get(), index, blob.data(), static_cast<int>(blob.size()),
                               SQLITE_TRANSIENT),
             *connection_, what_);
  return *this;
}

Statement& Statement::BindNull(int index) {
  Check_Bind(sqlite3_bind_null(stmt_.get(), index), *connection_, what_);
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, a further SQLite call that may change the connection's
  // error state.
  const std::string why = connection_->Message();
  sqlite3_reset(stmt_.get());
  throw Error(what_ + ": " + why);
}

// A row, if one comes, is dropped. The reset also clears the bindings, so a loop such as the one
// in Write_Layer must bind its values again for each run.
void Statement::Run() {
  Step();
  Reset();
}

void Statement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
  // The text is fetched before its size because conversion to UTF-8 can change the byte count. SQL
  // NULL gives an empty string; IsNull tells the two apart.
  const unsigned char* text = sqlite3_column_text(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

double Statement::Real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

// The span points into SQLite's own memory, so it must be used before the next Step or Reset.
std::span<const unsigned char> Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const unsigned char*>(data), static_cast<std::size_t>(size)};
}

}  // namespace mapengine::detail
