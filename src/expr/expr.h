#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace agent::expr {

struct Node;

/// What a name of the environment is declared to hold, or what a program must produce.
enum class Kind { Any, Bool, Number, String, List, Map };

struct CompileOptions {
  /// Names known before any record is seen, with the kind their values have. Using a declared name
  /// against its kind (comparing a string with a number, say) fails to compile.
  std::map<std::string, Kind, std::less<>> env;
  /// The kind the whole expression must produce. With Bool, an expression whose kind is known and
  /// is not boolean fails to compile; one whose kind depends on the record is accepted.
  Kind expect = Kind::Any;
  /// Names that are neither declared nor built in compile and read as null when the record lacks
  /// them; when false they are compile errors.
  bool allow_undeclared = true;
};

/// A compiled expression. Immutable and cheap to copy: one program may run on many threads at
/// once without locks, since every run keeps its state on the caller's stack.
class Program {
 public:
  /// Evaluates against a record whose top-level keys are the variables; the result is copied out
  /// of the record where it refers into it.
  Result<json::Value> Run(const json::Map& env) const;

  /// True when the result is the boolean true; false for false and for any other result. An error
  /// only when evaluation itself failed. Produces no intermediate json::Value.
  Result<bool> RunBool(const json::Map& env) const;

  const std::string& source() const { return source_; }

 private:
  friend Result<Program> Compile(std::string_view source, const CompileOptions& options);
  Program(std::string source, std::shared_ptr<const Node> root)
      : source_(std::move(source)), root_(std::move(root)) {}

  std::string source_;
  std::shared_ptr<const Node> root_;
};

/// Parses and checks `source` once; errors name the position as "(line:column)".
Result<Program> Compile(std::string_view source, const CompileOptions& options = {});

}  // namespace agent::expr
