#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"

namespace agent::jsonpath {

namespace ast {
struct Path;
}

/// The error that `Query::Extract` wraps when the query selects nothing.
const Error& ErrNotFound();

/// A compiled JSONPath query (RFC 9535). Immutable: one query may be used by many threads at
/// once without locks, and copies share the compiled form.
class Query {
 public:
  /// The selected nodes in document order (object members in key order), as pointers into
  /// `root`; they stay valid while `root` lives unchanged. Nothing is copied.
  std::vector<const json::Value*> Select(const json::Value& root) const;

  /// The mapper's lookup: an error wrapping ErrNotFound when nothing is selected, a copy of the
  /// value when one node is, and a list of copies when several are.
  Result<json::Value> Extract(const json::Value& root) const;

  /// The query text as compiled.
  const std::string& text() const { return text_; }

 private:
  friend Result<Query> Compile(std::string_view path);
  Query(std::string text, std::shared_ptr<const ast::Path> path)
      : text_(std::move(text)), path_(std::move(path)) {}

  std::string text_;
  std::shared_ptr<const ast::Path> path_;
};

/// Compiles `path`. Malformed or ill-typed paths are errors whose text names the problem and
/// its byte offset, such as "invalid jsonpath: expected ']' at offset 4".
Result<Query> Compile(std::string_view path);

}  // namespace agent::jsonpath
