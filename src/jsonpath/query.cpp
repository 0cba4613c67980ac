/*
 * Compiles a JSONPath text into a reusable query and runs it on a document. The parsed path sits
 * behind a shared pointer to const; Select evaluates it and gives pointers, while Extract copies
 * what they point to into a value of its own.
 */
#include "jsonpath/evaluator.h"
#include "jsonpath/jsonpath.h"
#include "jsonpath/parser.h"

namespace agent::jsonpath {

const Error& ErrNotFound() {
  static const Error error("not found");
  return error;
}

Result<Query> Compile(std::string_view path) {
  auto parsed = ParsePath(path);
  if (!parsed) return Err(Error::Wrap("invalid jsonpath", parsed.error()));
  return Query(std::string(path), std::make_shared<const ast::Path>(std::move(*parsed)));
}

std::vector<const json::Value*> Query::Select(const json::Value& root) const {
  return Evaluate(*path_, root, root);
}

// One match comes back bare and two or more become a list in Select's order, so a single matched
// list looks the same as several matches.
Result<json::Value> Query::Extract(const json::Value& root) const {
  const NodeList nodes = Select(root);
  if (nodes.empty()) return Err(Wrapf(ErrNotFound(), "jsonpath {}", text_));
  if (nodes.size() == 1) return *nodes.front();
  json::List values;
  values.reserve(nodes.size());
  for (const json::Value* node : nodes) values.push_back(*node);
  return json::Value(std::move(values));
}

}  // namespace agent::jsonpath
