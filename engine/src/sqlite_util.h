// sqlite_util.h: owned SQLite connections and statements; values bound, identifiers quoted.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mapengine/mapengine.h"

namespace mapengine::detail {

/// "name" with embedded quotes doubled: an identifier that SQL reads as exactly `name`.
[[nodiscard]] std::string Quote_Identifier(std::string_view name);

/// A connection; closes in its destructor.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  /// Opens `path` with `flags` (SQLITE_OPEN_*); throws Error with SQLite's reason.
  static Connection Open(const std::string& path, int flags);

  [[nodiscard]] sqlite3* get() const noexcept { return db_.get(); }
  [[nodiscard]] explicit operator bool() const noexcept { return db_ != nullptr; }
  void Close() noexcept { db_.reset(); }

  /// Runs SQL without results; throws Error naming `what` and SQLite's reason.
  void Exec(const std::string& sql, std::string_view what) const;
  /// SQLite's message for the last failure on this connection.
  [[nodiscard]] std::string Message() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

/// A prepared statement; finalises in its destructor.
class Statement {
 public:
  Statement(const Connection& connection, const std::string& sql, std::string_view what);

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::int32_t value) { return Bind(index, std::int64_t{value}); }
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::span<const unsigned char> blob);
  Statement& BindNull(int index);

  /// Advances to the next row: true with a row, false when done; throws Error on failure.
  bool Step();
  /// Steps once, expecting no row.
  void Run();
  void Reset();

  [[nodiscard]] bool IsNull(int column) const;
  [[nodiscard]] std::string Text(int column) const;
  [[nodiscard]] std::int64_t Int(int column) const;
  [[nodiscard]] double Real(int column) const;
  [[nodiscard]] std::span<const unsigned char> Blob(int column) const;

 private:
  struct Finaliser {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
  };
  const Connection* connection_;
  std::unique_ptr<sqlite3_stmt, Finaliser> stmt_;
  std::string what_;
};

}  // namespace mapengine::detail
