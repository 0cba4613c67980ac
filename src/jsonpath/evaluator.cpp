/*
 * Runs a parsed path over a JSON document and returns pointers to the nodes it selects. Evaluate
 * feeds the nodes found by one segment into the next; a filter selector evaluates its condition
 * for each child, and queries inside that condition may come back to Evaluate. The root and the
 * current node travel along in a Scope. Results point into the document, which must outlive them
 * and stay unmodified while they are used.
 */
#include "jsonpath/evaluator.h"

#include <algorithm>

#include "jsonpath/utf8.h"

namespace agent::jsonpath {
namespace {

// What `$` and `@` stand for during an evaluation. It holds references only, so both values must
// outlive it.
struct Scope {
  const json::Value& root;
  const json::Value& current;
};

// The value of a comparable or of a value-typed function: nothing, a node of the document, or
// a value computed here (such as a length).
class Operand {
 public:
  Operand() = default;
  explicit Operand(const json::Value* node) {
    // A null node leaves the monostate in place, so "nothing" has one representation whether a
    // query failed or no value was given.
    if (node != nullptr) v_ = node;
  }
  explicit Operand(json::Value owned) : v_(std::move(owned)) {}

  /// nullptr when there is nothing.
  const json::Value* get() const {
    // For a computed value the pointer leads into this Operand, so callers keep the Operand in a
    // local for as long as they use the pointer.
    if (const auto* node = std::get_if<const json::Value*>(&v_)) return *node;
    return std::get_if<json::Value>(&v_);
  }

 private:
  std::variant<std::monostate, const json::Value*, json::Value> v_;
};

// Declared ahead because evaluation is mutually recursive: a filter in SelectChildren needs
// EvalLogical, which can reach SelectChildren again through EvalNodes and Evaluate.
bool EvalLogical(const ast::Expr& e, const Scope& scope);
Operand EvalValue(const ast::Expr& e, const Scope& scope);
NodeList EvalNodes(const ast::Expr& e, const Scope& scope);

// Maps an index that may count from the end to a position, or nullopt when out of range. With size
// 3, -1 gives 2 and -3 gives 0, while -4 and 3 give nullopt.
std::optional<std::size_t> NormalizeIndex(std::int64_t index, std::size_t size) {
  const auto length = static_cast<std::int64_t>(size);
  const std::int64_t i = index >= 0 ? index : length + index;
  if (i < 0 || i >= length) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// Follows a path of single name and index selectors; nullptr when a step finds nothing.
const json::Value* SelectSingular(const ast::Path& path, const Scope& scope) {
  const json::Value* node = path.relative ? &scope.current : &scope.root;
  for (const ast::Segment& segment : path.segments) {
    // Requires a singular path: one selector per segment, a name or an index. With another kind
    // the std::get below would throw.
    const ast::Selector& selector = segment.selectors.front();
    if (const auto* name = std::get_if<ast::NameSelector>(&selector)) {
      node = node->Find(name->name);
    } else {
      const json::List* list = node->AsList();
      const auto i = list != nullptr ? NormalizeIndex(std::get<ast::IndexSelector>(selector).index,
                                                      list->size())
                                     : std::nullopt;
      node = i ? &(*list)[*i] : nullptr;
    }
    if (node == nullptr) return nullptr;
  }
  return node;
}

void SelectSlice(const ast::SliceSelector& slice, const json::List& list, NodeList& out) {
  const auto length = static_cast<std::int64_t>(list.size());
  const std::int64_t step = slice.step;
  if (step == 0) return;
  // Only resolves negative positions; the result may still be out of range, which the clamps below
  // correct.
  const auto normalize = [&](std::int64_t i) { return i >= 0 ? i : length + i; };
  if (step > 0) {
    // Bounds are half-open. For five elements with start 1, end -1 and step 2, lower is 1 and
    // upper is 4, which selects indexes 1 and 3.
    const std::int64_t lower =
        std::clamp(normalize(slice.start.value_or(0)), std::int64_t{0}, length);
    const std::int64_t upper =
        std::clamp(normalize(slice.end.value_or(length)), std::int64_t{0}, length);
    for (std::int64_t i = lower; i < upper; i += step)
      out.push_back(&list[static_cast<std::size_t>(i)]);
  } else {
    // Going backwards, the range excludes `lower`, so -1 is the bound that lets index 0 be
    // selected. Three elements with step -1 and no bounds give 2, 1, 0; an empty list has both
    // bounds at -1 and selects nothing.
    const std::int64_t upper =
        std::clamp(normalize(slice.start.value_or(length - 1)), std::int64_t{-1}, length - 1);
    // An omitted end is -1 directly. Passed through normalize, -1 would mean the last element and
    // the default slice would be empty.
    const std::int64_t lower =
        slice.end ? std::clamp(normalize(*slice.end), std::int64_t{-1}, length - 1) : -1;
    for (std::int64_t i = upper; lower < i; i += step)
      out.push_back(&list[static_cast<std::size_t>(i)]);
  }
}

// Scalars have no children, so `visit` is not called for them. Map values come in key order, which
// fixes the order of wildcard, filter and descendant results.
template <class Visit>
void ForEachChild(const json::Value& node, Visit visit) {
  if (const json::List* list = node.AsList()) {
    for (const json::Value& item : *list) visit(item);
  } else if (const json::Map* map = node.AsMap()) {
    for (const auto& entry : *map) visit(entry.value);
  }
}

void SelectChildren(const ast::Selector& selector, const json::Value& node, const json::Value& root,
                    NodeList& out) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ast::NameSelector>) {
          if (const json::Value* child = node.Find(s.name)) out.push_back(child);
        } else if constexpr (std::is_same_v<S, ast::WildcardSelector>) {
          ForEachChild(node, [&](const json::Value& child) { out.push_back(&child); });
        } else if constexpr (std::is_same_v<S, ast::IndexSelector>) {
          if (const json::List* list = node.AsList()) {
            if (const auto i = NormalizeIndex(s.index, list->size())) out.push_back(&(*list)[*i]);
          }
        } else if constexpr (std::is_same_v<S, ast::SliceSelector>) {
          if (const json::List* list = node.AsList()) SelectSlice(s, *list, out);
        } else {
          ForEachChild(node, [&](const json::Value& child) {
            // The child under test becomes `@`, while `$` stays the document root even in a filter
            // nested inside another.
            if (EvalLogical(*s.condition, Scope{root, child})) out.push_back(&child);
          });
        }
      },
      selector);
}

void ApplySegment(const ast::Segment& segment, const json::Value& node, const json::Value& root,
                  NodeList& out) {
  if (!segment.descendant) {
    // Results are concatenated selector by selector without removing duplicates: $[0,0] lists the
    // same node twice.
    for (const ast::Selector& selector : segment.selectors)
      SelectChildren(selector, node, root, out);
    return;
  }
  // The node and all its descendants in document order (pre-order), walked with an explicit
  // stack so that deeply nested records cannot exhaust the thread's stack.
  std::vector<const json::Value*> pending{&node};
  std::vector<const json::Value*> children;
  while (!pending.empty()) {
    const json::Value* visited = pending.back();
    pending.pop_back();
    for (const ast::Selector& selector : segment.selectors) {
      // Selectors apply to the children of the visited node, so the starting node is visited but
      // not itself added to the results.
      SelectChildren(selector, *visited, root, out);
    }
    children.clear();
    ForEachChild(*visited, [&](const json::Value& child) { children.push_back(&child); });
    // Pushed in reverse so that the first child is on top of the stack. For children a and b, a
    // and its whole subtree are finished before b is visited.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

bool Equal(const json::Value* a, const json::Value* b) {
  // Nothing equals only nothing. A missing member differs from a JSON null, which arrives here as
  // a non-null pointer to a null value.
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

bool Less(const json::Value* a, const json::Value* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->IsNumber() && b->IsNumber()) return *a->AsNumber() < *b->AsNumber();
  // std::string compares bytes as unsigned values, which for UTF-8 is also code point order.
  if (a->IsString() && b->IsString()) return *a->AsString() < *b->AsString();
  return false;
}

bool Compare(ast::CompareOp op, const json::Value* a, const json::Value* b) {
  switch (op) {
    case ast::CompareOp::kEq:
      return Equal(a, b);
    case ast::CompareOp::kNe:
      return !Equal(a, b);
    case ast::CompareOp::kLt:
      return Less(a, b);
    case ast::CompareOp::kLe:
      // Not written as !Less(b, a), which would be true for values without an order, such as a
      // number and a string. Through Equal, `<=` still holds for two equal booleans or two
      // nothings.
      return Less(a, b) || Equal(a, b);
    case ast::CompareOp::kGt:
      return Less(b, a);
    case ast::CompareOp::kGe:
      return Less(b, a) || Equal(a, b);
  }
  return false;
}

bool CallPattern(const ast::FunctionCall& call, const Scope& scope) {
  const Operand subject = EvalValue(*call.args[0], scope);
  if (subject.get() == nullptr || !subject.get()->IsString()) return false;
  const bool whole = call.function->id == FunctionId::kMatch;
  const auto run = [&](const Regexp& re) {
    const std::string& text = *subject.get()->AsString();
    return whole ? re.Matches(text) : re.Finds(text);
  };
  // A literal pattern is settled here without evaluating the second argument.
  if (call.has_literal_pattern) return call.literal_pattern && run(*call.literal_pattern);
  // A pattern taken from the document is compiled for this one call.
  const Operand pattern = EvalValue(*call.args[1], scope);
  if (pattern.get() == nullptr || !pattern.get()->IsString()) return false;
  const auto re = Regexp::Compile(*pattern.get()->AsString());
  return re && run(*re);
}

Operand CallValue(const ast::FunctionCall& call, const Scope& scope) {
  switch (call.function->id) {
    case FunctionId::kLength: {
      const Operand arg = EvalValue(*call.args[0], scope);
      const json::Value* v = arg.get();
      if (v == nullptr) return {};
      // Strings are measured in code points, so a two-byte é counts as one. Numbers, booleans and
      // null have no length and give nothing, which is unequal to any number.
      if (const std::string* s = v->AsString())
        return Operand(json::Value(static_cast<double>(utf8::CountCodePoints(*s))));
      if (const json::List* l = v->AsList())
        return Operand(json::Value(static_cast<double>(l->size())));
      if (const json::Map* m = v->AsMap())
        return Operand(json::Value(static_cast<double>(m->size())));
      return {};
    }
    case FunctionId::kCount:
      // Counts list entries, so a node selected twice counts twice.
      return Operand(json::Value(static_cast<double>(EvalNodes(*call.args[0], scope).size())));
    case FunctionId::kValue: {
      const NodeList nodes = EvalNodes(*call.args[0], scope);
      // No node or several nodes give nothing. The pointer refers to the document, not to the
      // local list, so it stays valid after the return.
      return nodes.size() == 1 ? Operand(nodes.front()) : Operand();
    }
    // These yield a logical result, which EvalLogical obtains from CallPattern; as a value they
    // give nothing.
    case FunctionId::kMatch:
    case FunctionId::kSearch:
      break;
  }
  return {};
}

bool EvalLogical(const ast::Expr& e, const Scope& scope) {
  return std::visit(
      [&](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, ast::Test>) {
          if (const auto* call = std::get_if<ast::FunctionCall>(&n.operand->node)) {
            if (call->function->result == ExprType::kLogical) return CallPattern(*call, scope);
          }
          if (const auto* query = std::get_if<ast::Query>(&n.operand->node)) {
            // Tests existence, not truth: a member holding false or null still counts as true. A
            // singular query needs no node list for this.
            if (query->path.singular) return SelectSingular(query->path, scope) != nullptr;
          }
          return !EvalNodes(*n.operand, scope).empty();
        } else if constexpr (std::is_same_v<N, ast::Not>) {
          return !EvalLogical(*n.operand, scope);
        } else if constexpr (std::is_same_v<N, ast::And>) {
          return EvalLogical(*n.left, scope) && EvalLogical(*n.right, scope);
        } else if constexpr (std::is_same_v<N, ast::Or>) {
          return EvalLogical(*n.left, scope) || EvalLogical(*n.right, scope);
        } else if constexpr (std::is_same_v<N, ast::Comparison>) {
          // Both operands stay in locals because Compare receives pointers that may lead into
          // them.
          const Operand left = EvalValue(*n.left, scope);
          const Operand right = EvalValue(*n.right, scope);
          return Compare(n.op, left.get(), right.get());
        } else {
          // The parser only puts logical expressions where a condition is evaluated.
          return false;
        }
      },
      e.node);
}

Operand EvalValue(const ast::Expr& e, const Scope& scope) {
  if (const auto* literal = std::get_if<ast::Literal>(&e.node)) return Operand(&literal->value);
  if (const auto* query = std::get_if<ast::Query>(&e.node)) {
    // A query used as a value must be singular, as SelectSingular relies on it.
    return Operand(SelectSingular(query->path, scope));
  }
  if (const auto* call = std::get_if<ast::FunctionCall>(&e.node)) return CallValue(*call, scope);
  return {};
}

NodeList EvalNodes(const ast::Expr& e, const Scope& scope) {
  if (const auto* query = std::get_if<ast::Query>(&e.node)) {
    return Evaluate(query->path, scope.root, scope.current);
  }
  return {};
}

}  // namespace

NodeList Evaluate(const ast::Path& path, const json::Value& root, const json::Value& current) {
  const Scope scope{root, current};
  // A path without segments also ends here and yields its starting node.
  if (path.singular) {
    const json::Value* node = SelectSingular(path, scope);
    return node != nullptr ? NodeList{node} : NodeList{};
  }
  NodeList nodes{path.relative ? &current : &root};
  NodeList next;
  for (const ast::Segment& segment : path.segments) {
    next.clear();
    // Nodes are expanded in list order, so results stay grouped by the node they came from.
    // Swapping the two lists reuses their buffers for the next segment.
    for (const json::Value* node : nodes) ApplySegment(segment, *node, root, next);
    nodes.swap(next);
    if (nodes.empty()) break;
  }
  return nodes;
}

}  // namespace agent::jsonpath
