/*
 * Binds arguments to a prepared SQLite statement, reads columns from its current row and leaves
 * the statement ready for reuse, with construction, stepping and destruction of a BoundStatement
 * as the required order.
 */
#include "repository/sqlite/statement.h"

#include <memory>

namespace agent::repository::sqlite {

namespace {

int BindOne(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  struct Binder {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(stmt, index); }
    int operator()(std::int64_t v) const { return sqlite3_bind_int64(stmt, index, v); }
    int operator()(std::string_view v) const {
      return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(Blob v) const {
      return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
    }
  };
  return std::visit(Binder{stmt, index}, value);
}

}  // namespace

std::string Row::Text(int column) const { return std::string(View(column)); }
std::string Row::Bytes(int column) const { return std::string(View(column)); }

std::string_view Row::View(int column) const {
  // The blob is fetched before its size, so the size describes the value in the form just
  // returned. NULL and a zero-length value both end up as an empty view.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

BoundStatement::BoundStatement(sqlite3_stmt* stmt, std::span<const SqlValue> args) : stmt_(stmt) {
  // SQLite numbers parameters from 1, so args[0] goes to parameter 1. The loop stops at the first
  // failure, which keeps that error code in bind_result_.
  for (std::size_t i = 0; i < args.size() && bind_result_ == SQLITE_OK; ++i) {
    bind_result_ = BindOne(stmt_, static_cast<int>(i) + 1, args[i]);
  }
}

BoundStatement::~BoundStatement() {
  // A reset keeps the bindings, so they are cleared separately; otherwise the statement would
  // still point at the caller's text and blobs.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string BoundStatement::ExpandedSql() const {
  std::unique_ptr<char, decltype(&sqlite3_free)> text(sqlite3_expanded_sql(stmt_), &sqlite3_free);
  if (text) return text.get();
  // Expansion fails only when memory runs out; the plain text still says what ran.
  return sqlite3_sql(stmt_);
}

}  // namespace agent::repository::sqlite
