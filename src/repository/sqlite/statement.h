#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace agent::repository::sqlite {

/// Bytes bound as a blob rather than as text.
struct Blob {
  std::string_view bytes;
};

/// One bound argument. Text and blobs are not copied: they must outlive the statement's run.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view, Blob>;

/// Read access to the current row of a running statement.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  /// The column's value, or nothing when it is NULL (as an aggregate over no rows gives).
  std::optional<std::int64_t> OptionalInt(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return Int(column);
  }
  std::string Text(int column) const;
  std::string Bytes(int column) const;
  /// The column's text or bytes where SQLite keeps them: valid until the statement steps again.
  std::string_view View(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

/// A cached prepared statement in use: binds the arguments on creation and resets the statement
/// (clearing its bindings) when it goes out of scope, so the cache can hand it out again.
class BoundStatement {
 public:
  BoundStatement(sqlite3_stmt* stmt, std::span<const SqlValue> args);
  ~BoundStatement();
  BoundStatement(const BoundStatement&) = delete;
  BoundStatement& operator=(const BoundStatement&) = delete;

  /// The result code of binding; SQLITE_OK when every argument was bound.
  int bind_result() const { return bind_result_; }
  /// SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  Row CurrentRow() const { return Row(stmt_); }
  /// The statement text with the bound arguments written in.
  std::string ExpandedSql() const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int bind_result_ = SQLITE_OK;
};

}  // namespace agent::repository::sqlite
