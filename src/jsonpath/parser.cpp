/*
 * Turns query text into a syntax tree by recursive descent, checking types as it reads. ParsePath
 * runs a Parser, which reads segments and the selectors inside them; a filter selector enters the
 * expression rules, and a query inside an expression comes back through the segment rules. The
 * methods share one cursor, pos_, and one nesting counter, depth_. The first error ends the parse
 * and travels up to the caller with its byte offset.
 */
#include "jsonpath/parser.h"

#include <charconv>

#include "jsonpath/string_literal.h"
#include "jsonpath/utf8.h"

namespace agent::jsonpath {
namespace {

// Indices and slice bounds are I-JSON integers: within +-(2^53 - 1).
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlpha(char c) { return IsLower(c) || (c >= 'A' && c <= 'Z'); }

// Moves a concrete node into a new heap-allocated Expr owned by the returned pointer, so subtrees
// are handed upwards without copying.
template <class Node>
ast::ExprPtr Make(Node node) {
  return ast::ExprPtr(new ast::Expr{std::move(node)});
}

// The type follows from the node kind, except that a call takes the result type in its table row:
// length(...) is a value, match(...) is logical. The kinds left over (Or, And, Not, Comparison,
// Test) are logical.
ExprType TypeOf(const ast::Expr& e) {
  if (std::holds_alternative<ast::Literal>(e.node)) return ExprType::kValue;
  if (std::holds_alternative<ast::Query>(e.node)) return ExprType::kNodes;
  if (const auto* call = std::get_if<ast::FunctionCall>(&e.node)) return call->function->result;
  return ExprType::kLogical;
}

// False for literals and calls as well, not just for queries that may select several nodes.
bool IsSingularQuery(const ast::Expr& e) {
  const auto* query = std::get_if<ast::Query>(&e.node);
  return query != nullptr && query->path.singular;
}

bool IsSingularSelector(const ast::Selector& s) {
  return std::holds_alternative<ast::NameSelector>(s) ||
         std::holds_alternative<ast::IndexSelector>(s);
}

// Only visible ASCII is quoted. Blanks, control bytes and pieces of UTF-8 sequences appear in hex,
// and the unsigned cast keeps bytes from 0x80 up at two digits.
std::string Describe(char c) {
  if (c > 0x20 && c < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", static_cast<unsigned char>(c));
}

// On success a method leaves pos_ just after what it read; on failure the cursor is not rewound,
// since the parse is abandoned. text_ is only a view, so the text must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<ast::Path> Run() {
    if (text_.empty()) return Fail("empty path");
    if (Peek() != '$') return Fail("a path starts with '$'");
    ++pos_;
    ast::Path path;
    AGENT_TRY(Segments(path));
    // Segments gives back blanks that no segment follows, so "$.a " fails here at offset 3 with
    // byte 0x20.
    if (!AtEnd()) return Fail(fmt::format("unexpected {}", Describe(Peek())));
    return path;
  }

 private:
  using Failure = tl::unexpected<Error>;

  Failure FailAt(std::size_t pos, std::string_view what) const {
    return Err(Errorf("{} at offset {}", what, pos));
  }
  Failure Fail(std::string_view what) const { return FailAt(pos_, what); }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The '\0' returned at the end is no digit, letter or operator, so scanning loops stop there
  // without a bounds check. A real NUL byte in the text looks the same, which is why Run asks
  // AtEnd before accepting the path.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  // Moves the cursor only on a full match. Near the end substr yields a shorter piece, which
  // cannot equal the token.
  bool Consume(std::string_view token) {
    if (text_.substr(pos_).substr(0, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // Skips blank space; true when there was some.
  bool SkipBlank() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsBlank(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Runs `step` one nesting level deeper, refusing paths nested beyond kMaxNesting.
  template <class Step>
  auto Nested(Step step) -> decltype(step()) {
    // Basic and Call both run through here, and every recursive route in the grammar passes
    // through one of them, so this check bounds the recursion. Steps report errors by returning,
    // so depth_ is restored after a failure too.
    if (depth_ >= kMaxNesting) return Fail(fmt::format("nesting deeper than {}", kMaxNesting));
    ++depth_;
    auto result = step();
    --depth_;
    return result;
  }

  // ---- queries

  Status Segments(ast::Path& path) {
    for (;;) {
      // Blanks may stand before a segment but not after the last one, so they are given back when
      // no segment follows.
      const std::size_t save = pos_;
      SkipBlank();
      if (AtEnd() || (Peek() != '.' && Peek() != '[')) {
        pos_ = save;
        return {};
      }
      bool padded = false;
      AGENT_TRY_ASSIGN(ast::Segment segment, Segment(padded));
      // A singular query's brackets hold one name or index with no blank space around it.
      if (padded || segment.descendant || segment.selectors.size() != 1 ||
          !IsSingularSelector(segment.selectors.front())) {
        // The flag is only ever cleared here, so one segment settles it for the whole path: @.a[0]
        // leaves it alone, while @.a[*].b clears it at the second segment.
        path.singular = false;
      }
      path.segments.push_back(std::move(segment));
    }
  }

  // Expects the cursor on '.' or '['. No blank is skipped after the dots, so "$. a" fails in
  // MemberName. Only Bracketed can set `padded`.
  Result<ast::Segment> Segment(bool& padded) {
    ast::Segment segment;
    if (Peek() == '[') {
      AGENT_TRY(Bracketed(segment, padded));
      return segment;
    }
    ++pos_;
    if (Consume(".")) {
      segment.descendant = true;
      if (Peek() == '[') {
        AGENT_TRY(Bracketed(segment, padded));
        return segment;
      }
    }
    if (Consume("*")) {
      segment.selectors.emplace_back(ast::WildcardSelector{});
      return segment;
    }
    AGENT_TRY_ASSIGN(std::string name, MemberName());
    segment.selectors.emplace_back(ast::NameSelector{std::move(name)});
    return segment;
  }

  Result<std::string> MemberName() {
    const std::size_t start = pos_;
    for (;;) {
      // Decoding works on a copy of the cursor, so a rejected code point stays unread. Code points
      // beyond ASCII are accepted anywhere in a name, digits only after the first character: a1 is
      // a name, 1a is not.
      std::size_t next = pos_;
      const auto cp = utf8::Decode(text_, next);
      if (!cp) break;
      const bool ascii = *cp < 0x80;
      const char c = static_cast<char>(*cp);
      if (ascii && !IsAlpha(c) && c != '_' && (pos_ == start || !IsDigit(c))) break;
      pos_ = next;
    }
    if (pos_ == start) return Fail("expected a member name, '*' or '['");
    return std::string(text_.substr(start, pos_ - start));
  }

  Status Bracketed(ast::Segment& segment, bool& padded) {
    ++pos_;
    for (;;) {
      // Blanks inside the brackets are legal but remembered, because they make the query
      // non-singular: @[ 0 ] cannot be compared, @[0] can.
      padded |= SkipBlank();
      AGENT_TRY_ASSIGN(ast::Selector selector, Selector());
      segment.selectors.push_back(std::move(selector));
      padded |= SkipBlank();
      if (Consume(",")) continue;
      if (Consume("]")) return {};
      return Fail("expected ',' or ']'");
    }
  }

  Result<std::string> StringLiteral() { return ParseStringLiteral(text_, pos_); }

  Result<ast::Selector> Selector() {
    const char c = Peek();
    if (c == '\'' || c == '"') {
      AGENT_TRY_ASSIGN(std::string name, StringLiteral());
      return ast::NameSelector{std::move(name)};
    }
    if (Consume("*")) return ast::WildcardSelector{};
    if (Consume("?")) {
      SkipBlank();
      AGENT_TRY_ASSIGN(ast::ExprPtr condition, LogicalOr(nullptr));
      return ast::FilterSelector{std::move(condition)};
    }
    // Everything else lands here, including the missing selector in [] and [1,], which ends as
    // "expected a selector".
    return IndexOrSlice();
  }

  bool AtInteger() const { return Peek() == '-' || IsDigit(Peek()); }

  Result<ast::Selector> IndexOrSlice() {
    std::optional<std::int64_t> start;
    if (AtInteger()) {
      AGENT_TRY_ASSIGN(start, Integer());
    }
    const std::size_t save = pos_;
    SkipBlank();
    if (!Consume(":")) {
      // Hands the blanks back so that Bracketed sees them and sets `padded`; if they were
      // swallowed here, [0 ] would pass as singular.
      pos_ = save;
      if (!start) return Fail("expected a selector");
      return ast::IndexSelector{*start};
    }
    // Each bound is optional and is assigned only when written: 1:5:2 sets start 1, end 5 and step
    // 2, while ::2 sets the step alone.
    ast::SliceSelector slice;
    slice.start = start;
    SkipBlank();
    if (AtInteger()) {
      AGENT_TRY_ASSIGN(slice.end, Integer());
      SkipBlank();
    }
    if (Consume(":")) {
      SkipBlank();
      if (AtInteger()) {
        AGENT_TRY_ASSIGN(slice.step, Integer());
      }
    }
    return slice;
  }

  // Stricter than Number: it takes no fraction or exponent and refuses -0. Range and zero errors
  // point at the start of the integer, sign included.
  Result<std::int64_t> Integer() {
    const std::size_t start = pos_;
    const bool negative = Consume("-");
    if (!IsDigit(Peek())) return Fail("expected a digit");
    if (Consume("0")) {
      if (negative) return FailAt(start, "-0 is not an integer");
      if (IsDigit(Peek())) return FailAt(start, "integer with a leading zero");
      return 0;
    }
    std::int64_t value = 0;
    while (IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      // Checking after each digit also prevents overflow: the value before the multiplication is
      // at most 2^53 - 1, and ten times that plus 9 still fits in 64 bits.
      if (value > kMaxSafeInteger) return FailAt(start, "integer out of range");
      ++pos_;
    }
    return negative ? -value : value;
  }

  // ---- filter expressions

  Result<ast::ExprPtr> LogicalOr(ast::ExprPtr first) {
    // && binds tighter than ||, so each operand of || is a whole && chain, and `first` is passed
    // down to begin the leftmost one.
    AGENT_TRY_ASSIGN(ast::ExprPtr left, LogicalAnd(std::move(first)));
    return Chain<ast::Or>(std::move(left), "||", [&] { return LogicalAnd(nullptr); });
  }

  // `first`, when given, is an already parsed first operand (see Argument).
  Result<ast::ExprPtr> LogicalAnd(ast::ExprPtr first) {
    ast::ExprPtr left = std::move(first);
    if (!left) {
      AGENT_TRY_ASSIGN(left, Basic());
    }
    return Chain<ast::And>(std::move(left), "&&", [&] { return Basic(); });
  }

  // Joins `left` and the operands that follow it, each after `op`, into a left-leaning tree of
  // `Node`s. Every operator makes the tree one deeper, so each counts as a nesting level: a
  // chain of a few hundred thousand operands would otherwise overflow the stack of whatever
  // walks the tree.
  template <class Node, class Operand>
  Result<ast::ExprPtr> Chain(ast::ExprPtr left, std::string_view op, Operand operand) {
    const int entry = depth_;
    // The lambda gives all the returns inside the loop, failures included, a single way out, so
    // depth_ is reset in one place. Starting from depth 0, a chain holds at most 63 operators: the
    // 64th raises depth_ to 64 and Basic refuses its operand.
    Result<ast::ExprPtr> chain = [&]() -> Result<ast::ExprPtr> {
      for (;;) {
        const std::size_t save = pos_;
        SkipBlank();
        if (!Consume(op)) {
          pos_ = save;
          return std::move(left);
        }
        if (depth_ >= kMaxNesting) {
          return Fail(fmt::format("nesting deeper than {}", kMaxNesting));
        }
        ++depth_;
        SkipBlank();
        AGENT_TRY_ASSIGN(ast::ExprPtr right, operand());
        // The tree so far becomes the left child: a || b || c gives Or{Or{a, b}, c}.
        left = Make(Node{std::move(left), std::move(right)});
      }
    }();
    depth_ = entry;
    return chain;
  }

  // A negation covers only a parenthesized expression or a test, never a comparison: in !@.a == 1
  // the "== 1" is left unread and the caller rejects it. A second '!' is refused by Primary.
  Result<ast::ExprPtr> Basic() {
    return Nested([&]() -> Result<ast::ExprPtr> {
      if (Consume("!")) {
        SkipBlank();
        ast::ExprPtr operand;
        if (Peek() == '(') {
          AGENT_TRY_ASSIGN(operand, Parenthesized());
        } else {
          const std::size_t at = pos_;
          AGENT_TRY_ASSIGN(ast::ExprPtr primary, Primary());
          AGENT_TRY_ASSIGN(operand, AsTest(std::move(primary), at));
        }
        return Make(ast::Not{std::move(operand)});
      }
      if (Peek() == '(') return Parenthesized();
      // Taken before Primary moves the cursor, so that type errors point at the start of the
      // operand.
      const std::size_t at = pos_;
      AGENT_TRY_ASSIGN(ast::ExprPtr primary, Primary());
      return Finish(std::move(primary), at);
    });
  }

  Result<ast::ExprPtr> Parenthesized() {
    ++pos_;
    SkipBlank();
    AGENT_TRY_ASSIGN(ast::ExprPtr inner, LogicalOr(nullptr));
    SkipBlank();
    if (!Consume(")")) return Fail("expected ')'");
    return inner;
  }

  // Completes a basic expression whose first operand is parsed: a comparison, or else a test.
  Result<ast::ExprPtr> Finish(ast::ExprPtr left, std::size_t left_at) {
    const std::size_t save = pos_;
    SkipBlank();
    const auto op = ComparisonOp();
    if (!op) {
      pos_ = save;
      return AsTest(std::move(left), left_at);
    }
    SkipBlank();
    const std::size_t right_at = pos_;
    AGENT_TRY_ASSIGN(ast::ExprPtr right, Primary());
    // Types are checked once both sides are read, so a syntax error on the right is reported ahead
    // of a type error on the left.
    AGENT_TRY(CheckComparable(*left, left_at));
    AGENT_TRY(CheckComparable(*right, right_at));
    return Make(ast::Comparison{*op, std::move(left), std::move(right)});
  }

  std::optional<ast::CompareOp> ComparisonOp() {
    using enum ast::CompareOp;
    // Two-character operators come first; otherwise "<" would match the start of "<=" and leave
    // "=" to be read as an operand.
    if (Consume("==")) return kEq;
    if (Consume("!=")) return kNe;
    if (Consume("<=")) return kLe;
    if (Consume(">=")) return kGe;
    if (Consume("<")) return kLt;
    if (Consume(">")) return kGt;
    return std::nullopt;
  }

  // A query or function standing alone as a condition.
  Result<ast::ExprPtr> AsTest(ast::ExprPtr operand, std::size_t at) const {
    // Literals are values too, so the next check would catch them; this one only gives a clearer
    // message.
    if (std::holds_alternative<ast::Literal>(operand->node)) {
      return FailAt(at, "a literal must be compared");
    }
    if (TypeOf(*operand) == ExprType::kValue)
      return FailAt(at, "a function value must be compared");
    return Make(ast::Test{std::move(operand)});
  }

  // Both sides of a comparison must yield at most one value: literals, singular queries and
  // functions with a value result pass, while @.* and match(...) do not.
  Status CheckComparable(const ast::Expr& e, std::size_t at) const {
    if (std::holds_alternative<ast::Query>(e.node)) {
      if (IsSingularQuery(e)) return {};
      return FailAt(at, "a compared query must select at most one node");
    }
    if (TypeOf(e) == ExprType::kValue) return {};
    return FailAt(at, "a logical function result cannot be compared");
  }

  // Reads one operand without deciding how it is used; Finish, AsTest or CheckArgument judges its
  // type later.
  Result<ast::ExprPtr> Primary() {
    const std::size_t at = pos_;
    const char c = Peek();
    if (c == '@' || c == '$') {
      ++pos_;
      ast::Query query;
      query.path.relative = c == '@';
      AGENT_TRY(Segments(query.path));
      return Make(std::move(query));
    }
    if (c == '\'' || c == '"') {
      AGENT_TRY_ASSIGN(std::string text, StringLiteral());
      return Make(ast::Literal{json::Value(std::move(text))});
    }
    if (c == '-' || IsDigit(c)) return Number();
    if (IsLower(c)) {
      while (IsLower(Peek()) || IsDigit(Peek()) || Peek() == '_') ++pos_;
      const std::string_view name = text_.substr(at, pos_ - at);
      // The parenthesis must follow the name directly: "length (@.a)" fails as an unknown name.
      if (Peek() == '(') return Call(name, at);
      if (name == "true") return Make(ast::Literal{json::Value(true)});
      if (name == "false") return Make(ast::Literal{json::Value(false)});
      if (name == "null") return Make(ast::Literal{json::Value()});
      return FailAt(at, fmt::format("unknown name '{}'", name));
    }
    if (AtEnd()) return Fail("unexpected end of path");
    return Fail(fmt::format("unexpected {}", Describe(c)));
  }

  Result<ast::ExprPtr> Number() {
    const std::size_t start = pos_;
    Consume("-");
    if (!IsDigit(Peek())) return Fail("expected a digit");
    if (Consume("0")) {
      if (IsDigit(Peek())) return FailAt(start, "number with a leading zero");
    }
    // Returns false when no digit follows. Its result is ignored for the integer part, which may
    // already have been read as a single 0.
    const auto digits = [&] {
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++pos_;
      return true;
    };
    digits();
    if (Consume(".") && !digits()) return Fail("expected a digit after '.'");
    if (Consume("e") || Consume("E")) {
      if (!Consume("+")) Consume("-");
      if (!digits()) return Fail("expected a digit in the exponent");
    }
    double value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Accepts the number only if from_chars consumes exactly the characters scanned above. A value
    // a double cannot hold, such as 1e400, is an error rather than infinity.
    if (auto [end, ec] = std::from_chars(first, last, value); ec != std::errc() || end != last) {
      return FailAt(start, "number out of range");
    }
    return Make(ast::Literal{json::Value(value)});
  }

  Result<ast::ExprPtr> Call(std::string_view name, std::size_t at) {
    const FunctionDef* function = FindFunction(name);
    if (function == nullptr) return FailAt(at, fmt::format("unknown function '{}'", name));
    return Nested([&]() -> Result<ast::ExprPtr> {
      ++pos_;
      SkipBlank();
      ast::FunctionCall call;
      call.function = function;
      // Runs parallel to call.args, so a type error can point at the argument concerned.
      std::vector<std::size_t> offsets;
      if (Peek() != ')') {
        for (;;) {
          offsets.push_back(pos_);
          AGENT_TRY_ASSIGN(ast::ExprPtr arg, Argument());
          call.args.push_back(std::move(arg));
          SkipBlank();
          if (!Consume(",")) break;
          SkipBlank();
        }
      }
      if (!Consume(")")) return Fail("expected ',' or ')'");
      // Must precede the type checks and PrecompilePattern: CheckArgument indexes the two-element
      // params array, and PrecompilePattern reads args[1].
      if (call.args.size() != function->arity) {
        return FailAt(at, fmt::format("{}() takes {} argument{}", name, function->arity,
                                      function->arity == 1 ? "" : "s"));
      }
      for (std::size_t i = 0; i < call.args.size(); ++i) {
        AGENT_TRY(CheckArgument(*function, i, call.args[i], offsets[i]));
      }
      PrecompilePattern(call);
      return Make(std::move(call));
    });
  }

  // A bare query, literal or function call stays as it is, so the parameter type decides how it
  // is read; anything else is a logical expression.
  Result<ast::ExprPtr> Argument() {
    // Primary cannot read '!' or '(', so these go straight to the logical rules.
    if (Peek() == '!' || Peek() == '(') return LogicalOr(nullptr);
    const std::size_t at = pos_;
    AGENT_TRY_ASSIGN(ast::ExprPtr primary, Primary());
    const std::size_t save = pos_;
    SkipBlank();
    const bool bare = Peek() == ',' || Peek() == ')';
    pos_ = save;
    if (bare) return primary;
    AGENT_TRY_ASSIGN(ast::ExprPtr basic, Finish(std::move(primary), at));
    // The operand already read becomes the first one of a logical expression, which saves backing
    // up and parsing it twice.
    return LogicalOr(std::move(basic));
  }

  // Takes `arg` by reference because a query passed for a logical parameter is wrapped in a Test.
  // length(@.a) passes as singular; length(@.*) and count('a') fail.
  Status CheckArgument(const FunctionDef& function, std::size_t index, ast::ExprPtr& arg,
                       std::size_t at) const {
    const ExprType type = TypeOf(*arg);
    const auto fail = [&](std::string_view expected) {
      return FailAt(
          at, fmt::format("argument {} of {}() must be {}", index + 1, function.name, expected));
    };
    switch (function.params[index]) {
      case ExprType::kValue:
        if (type == ExprType::kValue || IsSingularQuery(*arg)) return {};
        return fail("a value: a literal, a singular query or a function value");
      case ExprType::kNodes:
        if (type == ExprType::kNodes) return {};
        return fail("a query");
      case ExprType::kLogical:
        if (type == ExprType::kNodes) arg = Make(ast::Test{std::move(arg)});
        if (type != ExprType::kValue) return {};
        return fail("a logical expression");
    }
    return {};
  }

  // Compiles a literal pattern once at parse time. Patterns that come from a query or another call
  // are left alone, as their text is not known yet.
  static void PrecompilePattern(ast::FunctionCall& call) {
    const auto id = call.function->id;
    if (id != FunctionId::kMatch && id != FunctionId::kSearch) return;
    const auto* literal = std::get_if<ast::Literal>(&call.args[1]->node);
    if (literal == nullptr || !literal->value.IsString()) return;
    // Set before compiling, so the flag without a compiled pattern marks a literal that is not a
    // valid pattern. That is not a parse error here.
    call.has_literal_pattern = true;
    if (auto re = Regexp::Compile(*literal->value.AsString())) call.literal_pattern = *re;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<ast::Path> ParsePath(std::string_view text) { return Parser(text).Run(); }

}  // namespace agent::jsonpath
