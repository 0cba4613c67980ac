// Runs every case of tests/expr/cases/*.txt. A case is a block of lines, blocks separated by blank
// lines, '#' lines are comments:
//
//   > <expression>               the expression, one line
//   env <JSON object>            the record to run on (default: the last "@env" line, else {})
//   declare <name>=<kind> ...    declared names: string, number, bool, list, map, any
//   expect <kind>                the kind the result must have (default any)
//   strict                       undeclared names are compile errors
//   = <JSON>                     the expected result
//   compile-error <text>         compiling must fail with an error containing <text>
//   run-error <text>             running must fail with an error containing <text>
//
// A line "@env <JSON object>" between cases sets the default record of the cases below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "json/json.h"

namespace agent::expr {
namespace {

struct GoldenCase {
  std::string name;  // <file>_<line>
  std::string location;
  std::string expression;
  std::string env = "{}";
  std::vector<std::pair<std::string, std::string>> declared;
  std::string expect = "any";
  bool strict = false;
  std::string want_value;
  std::string compile_error;
  std::string run_error;
  /// A malformed line of the file, reported as this case's failure.
  std::string problem;
};

std::string After(const std::string& line, std::size_t prefix) {
  const std::size_t start = line.find_first_not_of(' ', prefix);
  return start == std::string::npos ? std::string() : line.substr(start);
}

std::vector<GoldenCase> LoadFile(const std::filesystem::path& path) {
  std::vector<GoldenCase> cases;
  std::ifstream in(path);
  std::string line;
  std::string default_env = "{}";
  const std::string stem = path.stem().string();
  GoldenCase* current = nullptr;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (line[0] == '#') continue;
    if (line.starts_with("@env ")) {
      default_env = After(line, 5);
      continue;
    }
    if (line.starts_with("> ")) {
      cases.push_back(GoldenCase{});
      current = &cases.back();
      current->name = stem + "_" + std::to_string(number);
      current->location = path.filename().string() + ":" + std::to_string(number);
      current->expression = line.substr(2);
      current->env = default_env;
      continue;
    }
    if (current == nullptr) {
      cases.push_back(GoldenCase{});
      current = &cases.back();
      current->name = stem + "_" + std::to_string(number);
      current->location = path.filename().string() + ":" + std::to_string(number);
      current->problem = "line outside a case: " + line;
      continue;
    }
    if (line.starts_with("= ")) {
      current->want_value = After(line, 2);
    } else if (line.starts_with("env ")) {
      current->env = After(line, 4);
    } else if (line.starts_with("declare ")) {
      std::istringstream names(After(line, 8));
      for (std::string decl; names >> decl;) {
        const std::size_t eq = decl.find('=');
        current->declared.emplace_back(decl.substr(0, eq), decl.substr(eq + 1));
      }
    } else if (line.starts_with("expect ")) {
      current->expect = After(line, 7);
    } else if (line == "strict") {
      current->strict = true;
    } else if (line.starts_with("compile-error ")) {
      current->compile_error = After(line, 14);
    } else if (line.starts_with("run-error ")) {
      current->run_error = After(line, 10);
    } else {
      current->problem = "unknown line: " + line;
    }
  }
  return cases;
}

std::vector<GoldenCase> LoadAll() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(AGENT_SOURCE_DIR) + "/tests/expr/cases")) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<GoldenCase> all;
  for (const auto& f : files) {
    auto cases = LoadFile(f);
    all.insert(all.end(), cases.begin(), cases.end());
  }
  return all;
}

Kind ParseKind(const std::string& name) {
  if (name == "string") return Kind::String;
  if (name == "number") return Kind::Number;
  if (name == "bool") return Kind::Bool;
  if (name == "list") return Kind::List;
  if (name == "map") return Kind::Map;
  EXPECT_EQ(name, "any") << "unknown kind";
  return Kind::Any;
}

// Names the case in gtest output instead of dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.location << ": " << c.expression; }

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, Case) {
  const GoldenCase& c = GetParam();
  SCOPED_TRACE(c.location + ": " + c.expression);
  ASSERT_EQ(c.problem, "");
  const int outcomes = !c.want_value.empty() + !c.compile_error.empty() + !c.run_error.empty();
  ASSERT_EQ(outcomes, 1) << "a case names exactly one of '=', compile-error, run-error";

  CompileOptions options;
  for (const auto& [name, kind] : c.declared) options.env[name] = ParseKind(kind);
  options.expect = ParseKind(c.expect);
  options.allow_undeclared = !c.strict;

  auto program = Compile(c.expression, options);
  if (!c.compile_error.empty()) {
    ASSERT_FALSE(program) << "compiled, but expected error: " << c.compile_error;
    EXPECT_NE(program.error().message().find(c.compile_error), std::string::npos)
        << "got: " << program.error().message();
    return;
  }
  ASSERT_TRUE(program) << program.error().message();

  auto env = json::Parse(c.env);
  ASSERT_TRUE(env && env->IsMap()) << "bad env: " << c.env;
  auto got = program->Run(*env->AsMap());
  if (!c.run_error.empty()) {
    ASSERT_FALSE(got) << "ran to " << json::Encode(*got) << ", but expected: " << c.run_error;
    EXPECT_NE(got.error().message().find(c.run_error), std::string::npos)
        << "got: " << got.error().message();
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  auto want = json::Parse(c.want_value);
  ASSERT_TRUE(want) << "bad expected value: " << c.want_value;
  EXPECT_EQ(json::Encode(*got), json::Encode(*want));

  // RunBool agrees with Run: true exactly when the result is the boolean true.
  auto as_bool = program->RunBool(*env->AsMap());
  ASSERT_TRUE(as_bool);
  EXPECT_EQ(*as_bool, got->AsBool() != nullptr && *got->AsBool());
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(LoadAll()),
                         [](const testing::TestParamInfo<GoldenCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace agent::expr
