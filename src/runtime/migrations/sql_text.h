#pragma once

#include <string>
#include <string_view>
#include <vector>

// The pieces of ClickHouse SQL text that migrations need: a file cut into statements (the HTTP
// interface takes one statement per request), and quoting of names and values that come from
// configuration or file names, so that they stay names and values.
namespace agent::runtime {

/// The statements of `sql`, in order, each without its closing ";" and surrounding whitespace.
/// A ";" inside a string literal, a quoted name or a comment does not end a statement; pieces
/// holding nothing but whitespace and comments are left out.
std::vector<std::string> SplitStatements(std::string_view sql);

/// `s` without the whitespace around it.
std::string_view TrimSpace(std::string_view s);

/// `name` as a back-quoted identifier.
std::string QuoteIdentifier(std::string_view name);

/// `text` as a single-quoted string literal.
std::string QuoteString(std::string_view text);

}  // namespace agent::runtime
