/*
 * Turns expression source into a tree of Nodes by recursive descent, with precedence climbing for
 * binary operators. Parse tokenizes the source and runs a Parser, whose ParseExpression goes down
 * through ParseBinary, ParseUnary, ParsePostfix and ParsePrimary and is entered again for whatever
 * is nested in brackets, arguments or branches. The methods share one cursor, `at_`, into a token
 * list that stays fixed, and they build nodes through Make, which limits the depth of the tree.
 * The first error ends the parse and is returned with its place in the source.
 */
#include "expr/parser.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "expr/builtins.h"
#include "expr/lexer.h"

namespace agent::expr {
namespace {

// What ParseBinary needs to know about an infix operator; a higher precedence binds tighter. The
// tables below fill the fields by position, so their order matters.
struct BinaryOp {
  Op op = Op::None;
  NodeKind kind = NodeKind::Binary;
  int precedence = 0;
  bool right_assoc = false;
  bool negated = false;
  int tokens = 1;  // "not in" takes two
};

// A prefix operator takes into its operand the binary operators of at least its own precedence.
// `not a * b` is `not (a * b)` because 60 passes 50, but `not a + b` is `(not a) + b`. Likewise
// `-a ** b` is `-(a ** b)`, but `-a * b` is `(-a) * b`.
constexpr int kUnaryNotPrecedence = 50;
constexpr int kUnarySignPrecedence = 90;

std::optional<BinaryOp> WordOperator(std::string_view word) {
  if (word == "in") return BinaryOp{Op::In, NodeKind::Binary, 20};
  if (word == "contains") return BinaryOp{Op::Contains, NodeKind::Binary, 20};
  if (word == "startsWith") return BinaryOp{Op::StartsWith, NodeKind::Binary, 20};
  if (word == "endsWith") return BinaryOp{Op::EndsWith, NodeKind::Binary, 20};
  if (word == "matches") return BinaryOp{Op::Matches, NodeKind::Binary, 20};
  if (word == "and") return BinaryOp{Op::None, NodeKind::And, 15};
  if (word == "or") return BinaryOp{Op::None, NodeKind::Or, 10};
  return std::nullopt;
}

std::optional<BinaryOp> PunctOperator(std::string_view p) {
  struct Entry {
    std::string_view text;
    BinaryOp op;
  };
  static constexpr Entry kTable[] = {
      {"||", {Op::None, NodeKind::Or, 10}},           {"&&", {Op::None, NodeKind::And, 15}},
      {"==", {Op::Eq, NodeKind::Binary, 20}},         {"!=", {Op::Ne, NodeKind::Binary, 20}},
      {"<", {Op::Lt, NodeKind::Binary, 20}},          {">", {Op::Gt, NodeKind::Binary, 20}},
      {"<=", {Op::Le, NodeKind::Binary, 20}},         {">=", {Op::Ge, NodeKind::Binary, 20}},
      {"..", {Op::Range, NodeKind::Binary, 25}},      {"+", {Op::Add, NodeKind::Binary, 30}},
      {"-", {Op::Sub, NodeKind::Binary, 30}},         {"*", {Op::Mul, NodeKind::Binary, 60}},
      {"/", {Op::Div, NodeKind::Binary, 60}},         {"%", {Op::Mod, NodeKind::Binary, 60}},
      {"**", {Op::Pow, NodeKind::Binary, 100, true}}, {"^", {Op::Pow, NodeKind::Binary, 100, true}},
      {"??", {Op::None, NodeKind::Coalesce, 500}},
  };
  for (const Entry& e : kTable) {
    if (e.text == p) return e.op;
  }
  return std::nullopt;
}

class Parser {
 public:
  Parser(std::string_view source, std::vector<Token> tokens)
      : src_(source), tokens_(std::move(tokens)) {}

  Result<NodePtr> Run() {
    AGENT_TRY_ASSIGN(NodePtr root, ParseExpression());
    if (Peek().kind != Token::Kind::End) return Err(Unexpected(Peek()));
    return root;
  }

 private:
  // Lookahead is clamped to the last token, so looking past End gives End again. The list must not
  // be empty, or `size() - 1` would wrap around.
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  // Stays put on the last token. The returned reference outlives later calls because `tokens_`
  // isn't changed after construction; ParseName and ParseCall rely on this when they read their
  // name token after moving ahead.
  const Token& Advance() {
    const Token& t = tokens_[at_];
    if (at_ + 1 < tokens_.size()) ++at_;
    return t;
  }
  bool IsPunct(std::string_view p, std::size_t ahead = 0) const {
    return Peek(ahead).kind == Token::Kind::Punct && Peek(ahead).text == p;
  }
  bool IsWord(std::string_view w, std::size_t ahead = 0) const {
    return Peek(ahead).kind == Token::Kind::Name && Peek(ahead).text == w;
  }

  Error Unexpected(const Token& t) const {
    if (t.kind == Token::Kind::End) return ErrorAt(src_, t.pos, "unexpected end of expression");
    return ErrorAt(src_, t.pos, fmt::format("unexpected token '{}'", t.text));
  }

  Status Expect(std::string_view p) {
    if (!IsPunct(p)) return Err(Unexpected(Peek()));
    Advance();
    return {};
  }

  Error TooDeep(std::size_t pos) const {
    return ErrorAt(src_, pos, fmt::format("expression nested too deeply (limit {})", kMaxDepth));
  }

  /// Builds a node over `children`, refusing trees deeper than kMaxDepth.
  Result<NodePtr> Make(NodeKind kind, std::size_t pos, std::vector<NodePtr> children) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->pos = pos;
    // A null child is an omitted slice bound and adds no depth. A chain like `a + b + c` deepens
    // the tree in ParseBinary's loop without deepening the recursion, so this is where its length
    // is limited.
    for (const NodePtr& c : children) {
      if (c) node->depth = std::max(node->depth, c->depth + 1);
    }
    if (node->depth > kMaxDepth) return Err(TooDeep(pos));
    node->children = std::move(children);
    return node;
  }

  template <class... Children>
  Result<NodePtr> Make(NodeKind kind, std::size_t pos, Children... children) {
    std::vector<NodePtr> list;
    (list.push_back(std::move(children)), ...);
    // For a vector both overloads match equally well and the non-template one wins, so this
    // doesn't call itself.
    return Make(kind, pos, std::move(list));
  }

  /// Counts parser recursion: parentheses nest without adding nodes.
  struct DepthGuard {
    // Held on the stack by ParseExpression and ParseUnary, so the count also drops on error
    // returns. An implicit copy would decrement without having incremented.
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth;
  };

  Result<NodePtr> ParseExpression() {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) return Err(TooDeep(Peek().pos));
    // The lowest operator precedence is 10, so 0 takes the whole operator chain. The branches
    // recurse, which groups `a ? b : c ? d : e` as `a ? b : (c ? d : e)`.
    AGENT_TRY_ASSIGN(NodePtr cond, ParseBinary(0));
    if (!IsPunct("?")) return cond;
    const std::size_t pos = Advance().pos;
    AGENT_TRY_ASSIGN(NodePtr then, ParseExpression());
    AGENT_TRY(Expect(":"));
    AGENT_TRY_ASSIGN(NodePtr otherwise, ParseExpression());
    return Make(NodeKind::Conditional, pos, std::move(cond), std::move(then), std::move(otherwise));
  }

  std::optional<BinaryOp> PeekBinary() const {
    const Token& t = Peek();
    if (t.kind == Token::Kind::Punct) return PunctOperator(t.text);
    if (t.kind != Token::Kind::Name) return std::nullopt;
    // For `not in` and the like the second word picks the operator. The kind test turns away `and`
    // and `or`, so `a not and b` fails with `not` as the unexpected token.
    if (t.text == "not" && Peek(1).kind == Token::Kind::Name) {
      auto op = WordOperator(Peek(1).text);
      if (!op || op->kind != NodeKind::Binary) return std::nullopt;
      op->negated = true;
      op->tokens = 2;
      return op;
    }
    return WordOperator(t.text);
  }

  // Parses one operand, then folds in operators of at least `min_precedence`. In `1 + 2 * 3` the
  // right side of `+` is ParseBinary(31), which takes `* 3` because 60 passes, giving `1 + (2 *
  // 3)`.
  Result<NodePtr> ParseBinary(int min_precedence) {
    AGENT_TRY_ASSIGN(NodePtr left, ParseUnary());
    while (true) {
      const std::optional<BinaryOp> op = PeekBinary();
      if (!op || op->precedence < min_precedence) return left;
      const std::size_t pos = Peek().pos;
      for (int i = 0; i < op->tokens; ++i) Advance();
      // Asking for one level more leaves an equal operator to this loop, so `1 - 2 - 3` becomes
      // `(1 - 2) - 3`. A right-associative operator keeps its level, and `2 ** 3 ** 2` becomes `2
      // ** (3 ** 2)`.
      AGENT_TRY_ASSIGN(NodePtr right,
                       ParseBinary(op->right_assoc ? op->precedence : op->precedence + 1));
      AGENT_TRY_ASSIGN(left, Make(op->kind, pos, std::move(left), std::move(right)));
      left->op = op->op;
      left->negated = op->negated;
    }
  }

  Result<NodePtr> ParseUnary() {
    const Token& t = Peek();
    Op op = Op::None;
    int precedence = 0;
    if (IsWord("not") || IsPunct("!")) {
      op = Op::Not, precedence = kUnaryNotPrecedence;
    } else if (IsPunct("-")) {
      op = Op::Negate, precedence = kUnarySignPrecedence;
    } else if (IsPunct("+")) {
      op = Op::Plus, precedence = kUnarySignPrecedence;
    } else {
      return ParsePostfix();
    }
    const std::size_t pos = Advance().pos;
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) return Err(TooDeep(t.pos));
    AGENT_TRY_ASSIGN(NodePtr operand, ParseBinary(precedence));
    AGENT_TRY_ASSIGN(NodePtr node, Make(NodeKind::Unary, pos, std::move(operand)));
    node->op = op;
    return node;
  }

  // Each turn of the loop wraps the node built so far, so `a.b[0]` is an Index over a Member. `(`
  // isn't taken here: only a bare name can be called, and `a.b(1)` is a syntax error.
  Result<NodePtr> ParsePostfix() {
    AGENT_TRY_ASSIGN(NodePtr node, ParsePrimary());
    // After a `?.` the rest of the chain yields nil too: a?.b.c is nil when a is.
    bool optional = false;
    while (true) {
      const std::size_t pos = Peek().pos;
      if (IsPunct(".") || IsPunct("?.")) {
        // Advance has to stay on the left of `||`; on the right it would be skipped once
        // `optional` is true, and the token would not be consumed.
        optional = Advance().text == "?." || optional;
        if (Peek().kind != Token::Kind::Name) return Err(Unexpected(Peek()));
        std::string name(Advance().text);
        AGENT_TRY_ASSIGN(node, Make(NodeKind::Member, pos, std::move(node)));
        node->name = std::move(name);
      } else if (IsPunct("[")) {
        Advance();
        AGENT_TRY_ASSIGN(node, ParseIndex(std::move(node), pos));
      } else {
        return node;
      }
      node->optional = optional;
    }
  }

  // Runs after `[` is consumed. `a[i]` gives an Index with two children; `a[1:3]`, `a[1:]`,
  // `a[:3]` and `a[:]` give a Slice with three, where a missing bound is a null pointer that code
  // walking the tree must expect.
  Result<NodePtr> ParseIndex(NodePtr object, std::size_t pos) {
    NodePtr from;
    if (!IsPunct(":")) {
      AGENT_TRY_ASSIGN(from, ParseExpression());
      if (IsPunct("]")) {
        Advance();
        return Make(NodeKind::Index, pos, std::move(object), std::move(from));
      }
    }
    AGENT_TRY(Expect(":"));
    NodePtr to;
    if (!IsPunct("]")) {
      AGENT_TRY_ASSIGN(to, ParseExpression());
    }
    AGENT_TRY(Expect("]"));
    return Make(NodeKind::Slice, pos, std::move(object), std::move(from), std::move(to));
  }

  Result<NodePtr> Constant(Val value, Type type, std::size_t pos) {
    AGENT_TRY_ASSIGN(NodePtr node, Make(NodeKind::Const, pos));
    node->constant = std::move(value);
    node->type = type;
    return node;
  }

  // Drops `_`, so `1_000` is 1000, then takes the base from the prefix: `0x1F` is read as `1F` in
  // base 16, or 31. A bare `0x` is too short for the prefix test, stays in base 10 and is rejected
  // at the `x`.
  Result<NodePtr> ParseInt(const Token& t) {
    std::string digits;
    for (char c : t.text) {
      if (c != '_') digits.push_back(c);
    }
    int base = 10;
    std::string_view body = digits;
    if (body.size() > 2 && body[0] == '0') {
      const char p = body[1];
      base = p == 'x' || p == 'X' ? 16 : p == 'o' || p == 'O' ? 8 : p == 'b' || p == 'B' ? 2 : 10;
      if (base != 10) body.remove_prefix(2);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, base);
    if (ec == std::errc::result_out_of_range) {
      return Err(ErrorAt(src_, t.pos, fmt::format("integer literal {} out of range", t.text)));
    }
    if (ec != std::errc() || end != body.data() + body.size()) {
      return Err(ErrorAt(src_, t.pos, fmt::format("invalid number literal {}", t.text)));
    }
    return Constant(Val::Int(value), Type::Int, t.pos);
  }

  Result<NodePtr> ParseFloat(const Token& t) {
    std::string digits;
    for (char c : t.text) {
      if (c != '_') digits.push_back(c);
    }
    // from_chars ignores the locale; a huge exponent is out of range rather than infinity.
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return Err(ErrorAt(src_, t.pos, fmt::format("invalid float literal {}", t.text)));
    }
    return Constant(Val::Float(value), Type::Float, t.pos);
  }

  Result<NodePtr> ParsePrimary() {
    const Token& t = Advance();
    switch (t.kind) {
      case Token::Kind::Int:
        return ParseInt(t);
      case Token::Kind::Float:
        return ParseFloat(t);
      case Token::Kind::String:
        return Constant(Val::OwnString(t.value), Type::String, t.pos);
      case Token::Kind::Name:
        return ParseName(t);
      case Token::Kind::End:
        return Err(Unexpected(t));
      case Token::Kind::Punct:
        break;
    }
    if (t.text == "(") {
      AGENT_TRY_ASSIGN(NodePtr inner, ParseExpression());
      AGENT_TRY(Expect(")"));
      return inner;
    }
    if (t.text == "[") return ParseArray(t.pos);
    if (t.text == "{") return ParseMap(t.pos);
    if (t.text == "#") return Make(NodeKind::Element, t.pos);
    if (t.text == ".") {
      // `.name` inside a predicate is `#.name`.
      if (Peek().kind != Token::Kind::Name) return Err(Unexpected(Peek()));
      std::string name(Advance().text);
      AGENT_TRY_ASSIGN(NodePtr element, Make(NodeKind::Element, t.pos));
      AGENT_TRY_ASSIGN(NodePtr member, Make(NodeKind::Member, t.pos, std::move(element)));
      member->name = std::move(name);
      return member;
    }
    return Err(Unexpected(t));
  }

  // `t` is already consumed, so IsPunct sees the token after it. Literals are tested before the
  // call check, so in `true(1)` the `(` is left over and reported as unexpected.
  Result<NodePtr> ParseName(const Token& t) {
    if (t.text == "true" || t.text == "false") {
      return Constant(Val::Bool(t.text == "true"), Type::Bool, t.pos);
    }
    if (t.text == "nil") return Constant(Val(), Type::Nil, t.pos);
    if (t.text == "$env") return Make(NodeKind::Env, t.pos);
    if (IsPunct("(")) {
      Advance();
      return ParseCall(t);
    }
    AGENT_TRY_ASSIGN(NodePtr node, Make(NodeKind::Name, t.pos));
    node->name = std::string(t.text);
    return node;
  }

  Result<NodePtr> ParseCall(const Token& name) {
    const bool predicate = IsPredicate(name.text);
    std::vector<NodePtr> args;
    // A trailing comma is allowed, as in `f(a, b,)`. Input that ends early can't keep the loop
    // going, because Expect or ParseExpression fails on End.
    while (!IsPunct(")")) {
      if (!args.empty()) {
        AGENT_TRY(Expect(","));
        if (IsPunct(")")) break;
      }
      // Only the second argument of a predicate is read this way; elsewhere `{` starts a map.
      if (predicate && args.size() == 1 && IsPunct("{")) {
        // A predicate body in braces: all(list, { # > 1 }).
        Advance();
        AGENT_TRY_ASSIGN(NodePtr body, ParseExpression());
        AGENT_TRY(Expect("}"));
        args.push_back(std::move(body));
      } else {
        AGENT_TRY_ASSIGN(NodePtr arg, ParseExpression());
        args.push_back(std::move(arg));
      }
    }
    Advance();
    AGENT_TRY_ASSIGN(NodePtr call, Make(NodeKind::Call, name.pos, std::move(args)));
    call->name = std::string(name.text);
    return call;
  }

  Result<NodePtr> ParseArray(std::size_t pos) {
    std::vector<NodePtr> items;
    while (!IsPunct("]")) {
      if (!items.empty()) {
        AGENT_TRY(Expect(","));
        if (IsPunct("]")) break;
      }
      AGENT_TRY_ASSIGN(NodePtr item, ParseExpression());
      items.push_back(std::move(item));
    }
    Advance();
    return Make(NodeKind::Array, pos, std::move(items));
  }

  // A bare name or integer becomes a string key spelled as in the source: `{a: 1}` has the key
  // "a", whatever a variable `a` holds. `{(a): 1}` computes the key instead.
  Result<NodePtr> ParseMapKey() {
    const Token& t = Peek();
    if (t.kind == Token::Kind::Name || t.kind == Token::Kind::Int) {
      Advance();
      return Constant(Val::OwnString(std::string(t.text)), Type::String, t.pos);
    }
    if (t.kind == Token::Kind::String) {
      Advance();
      return Constant(Val::OwnString(t.value), Type::String, t.pos);
    }
    if (IsPunct("(")) {
      Advance();
      AGENT_TRY_ASSIGN(NodePtr key, ParseExpression());
      AGENT_TRY(Expect(")"));
      return key;
    }
    return Err(ErrorAt(src_, t.pos, "a map key must be a quoted string, a name or (expression)"));
  }

  Result<NodePtr> ParseMap(std::size_t pos) {
    std::vector<NodePtr> entries;
    while (!IsPunct("}")) {
      if (!entries.empty()) {
        AGENT_TRY(Expect(","));
        if (IsPunct("}")) break;
      }
      AGENT_TRY_ASSIGN(NodePtr key, ParseMapKey());
      AGENT_TRY(Expect(":"));
      AGENT_TRY_ASSIGN(NodePtr value, ParseExpression());
      // Keys and values alternate in one flat list, so `{a: 1, b: 2}` has four children. Duplicate
      // keys are kept.
      entries.push_back(std::move(key));
      entries.push_back(std::move(value));
    }
    Advance();
    return Make(NodeKind::Map, pos, std::move(entries));
  }

  // Not owned; the source must outlive the Parser.
  std::string_view src_;
  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<NodePtr> Parse(std::string_view source) {
  AGENT_TRY_ASSIGN(std::vector<Token> tokens, Tokenize(source));
  return Parser(source, std::move(tokens)).Run();
}

}  // namespace agent::expr
