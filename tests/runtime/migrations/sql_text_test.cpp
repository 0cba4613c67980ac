/*
 * Checks how a migration script is cut into single statements. Each case pairs a script with the
 * exact pieces expected: the ending semicolon and the whitespace around a piece are dropped, while
 * comments next to a statement stay in its text. Pieces without a statement vanish.
 */
#include "runtime/migrations/sql_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::runtime {
namespace {

TEST(SplitStatements, CutsAtSemicolonsThatEndStatementsOnly) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> want;
  };
  // The escape cases need a scan from the left. In 'a\\' the two backslashes form one escaped
  // backslash, so the next quote closes the string and the semicolon cuts; looking only at the
  // character before the quote would take it as escaped. In 'it\'s; fine' the quote is escaped, so
  // the string goes on past the semicolon.
  const std::vector<Case> cases = {
      {"two statements, a closing semicolon and blank lines",
       "CREATE TABLE t (x UInt8) ENGINE = TinyLog;\n\nINSERT INTO t VALUES (1);\n\n",
       {"CREATE TABLE t (x UInt8) ENGINE = TinyLog", "INSERT INTO t VALUES (1)"}},
      {"the last statement without a semicolon", "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"a semicolon in a string",
       "INSERT INTO t VALUES ('a;b'); SELECT 2",
       {"INSERT INTO t VALUES ('a;b')", "SELECT 2"}},
      {"an escaped quote before a semicolon in a string",
       R"(SELECT 'it\'s; fine'; SELECT 2)",
       {R"(SELECT 'it\'s; fine')", "SELECT 2"}},
      {"a doubled quote before a semicolon in a string",
       "SELECT 'it''s; fine'; SELECT 2",
       {"SELECT 'it''s; fine'", "SELECT 2"}},
      {"a string ending in an escaped backslash",
       R"(SELECT 'a\\'; SELECT 2)",
       {R"(SELECT 'a\\')", "SELECT 2"}},
      {"semicolons in quoted names",
       "SELECT 1 AS `a;b`, 2 AS \"c;d\"; SELECT 3",
       {"SELECT 1 AS `a;b`, 2 AS \"c;d\"", "SELECT 3"}},
      {"a semicolon in a line comment",
       "-- adds t; then fills it\nSELECT 1;",
       {"-- adds t; then fills it\nSELECT 1"}},
      {"a semicolon in a block comment",
       "SELECT /* ; */ 1; SELECT 2",
       {"SELECT /* ; */ 1", "SELECT 2"}},
      {"quotes inside comments",
       "-- don't\nSELECT 1; /* it's */ SELECT 2",
       {"-- don't\nSELECT 1", "/* it's */ SELECT 2"}},
      {"pieces of only comments and whitespace", ";;\n-- the end; really\n/* ; */\n", {}},
      {"an empty file", "", {}},
      {"an unclosed string goes to the server as it is",
       "SELECT 1; SELECT 'open;",
       {"SELECT 1", "SELECT 'open;"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitStatements(c.sql), c.want) << c.name;
  }
}

}  // namespace
}  // namespace agent::runtime
