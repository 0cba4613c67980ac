#include "runtime/migrations/sql_text.h"

#include <cctype>

namespace agent::runtime {
namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

/// `text` between `quote` characters, with backslashes and quotes escaped by a backslash.
std::string Quote(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  bool has_code = false;  // anything but whitespace and comments since `start`
  auto close = [&](std::size_t end) {
    if (has_code) statements.emplace_back(TrimSpace(sql.substr(start, end - start)));
    start = end + 1;
    has_code = false;
  };

  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '-' && sql.substr(i, 2) == "--") {
      const auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '/' && sql.substr(i, 2) == "/*") {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      // A doubled quote reads as the end of one quoted piece and the start of the next.
      has_code = true;
      ++i;
      while (i < sql.size() && sql[i] != c) i += sql[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == ';') {
      close(i);
      ++i;
    } else {
      has_code = has_code || !IsSpace(c);
      ++i;
    }
  }
  if (start < sql.size()) close(sql.size());
  return statements;
}

std::string QuoteIdentifier(std::string_view name) { return Quote(name, '`'); }

std::string QuoteString(std::string_view text) { return Quote(text, '\''); }

}  // namespace agent::runtime
