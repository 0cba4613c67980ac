#include "tools/tracer/operation_name.h"

namespace agent::tracer {
namespace {

/// Cuts what the compiler adds after the function itself: template bindings and lambda suffixes.
std::string_view StripDecorations(std::string_view s) {
  if (auto with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);
  if (auto lambda = s.find("::<lambda"); lambda != std::string_view::npos) {
    s = s.substr(0, lambda);
  }
  return s;
}

/// The position of the "(" that opens the last parameter list, or npos.
std::size_t ParameterListStart(std::string_view s) {
  const auto close = s.rfind(')');
  if (close == std::string_view::npos) return close;
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

/// The start of the qualified name that ends at `end`: after the last space outside "<...>".
std::size_t QualifiedNameStart(std::string_view s, std::size_t end) {
  int depth = 0;
  for (std::size_t i = end; i-- > 0;) {
    if (s[i] == '>') ++depth;
    if (s[i] == '<') --depth;
    if (s[i] == ' ' && depth == 0) return i + 1;
  }
  return 0;
}

std::string WithoutTemplateArguments(std::string_view s) {
  std::string out;
  int depth = 0;
  for (char c : s) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string OperationNameOf(std::string_view signature) {
  std::string_view s = StripDecorations(signature);
  const auto end = ParameterListStart(s);
  if (end != std::string_view::npos)
    s = s.substr(QualifiedNameStart(s, end), end - QualifiedNameStart(s, end));
  std::string name = WithoutTemplateArguments(s);
  ReplaceAll(name, "{anonymous}::", "");
  if (name.starts_with("agent::")) name.erase(0, 7);
  ReplaceAll(name, "::", ".");
  return name.empty() ? std::string(signature) : name;
}

std::string OperationName(const std::source_location& location) {
  return OperationNameOf(location.function_name());
}

}  // namespace agent::tracer
