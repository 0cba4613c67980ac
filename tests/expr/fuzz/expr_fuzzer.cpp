/*
 * Puts one input through the expression compiler and evaluator and checks properties that need no
 * expected result. The input is split into expression and record, compiled once per expected kind,
 * run twice on the same record, then run through RunBool. A rejected input passes as long as its
 * error has text.
 */
#include "expr_fuzzer.h"

#include "expr/expr.h"
#include "json/json.h"
#include "support/fuzz.h"

namespace agent::expr::fuzz {
namespace {

constexpr std::string_view kSeparator = "\n---\n";

const json::Map& DefaultRecord() {
  static const json::Map record = [] {
    auto parsed = json::Parse(
        R"({"type":"ipv4","value":"10.0.0.1","zone":"MALICIOUS","score":75.5,"count":3,)"
        R"("feeds":[{"id":"f1","name":"Botnet"},{"id":"f2","name":"Фишинг"}],)"
        R"("geo":{"country":"DE","city":null},"tags":["a","b"],"active":true})");
    return parsed ? *parsed->AsMap() : json::Map();
  }();
  return record;
}

}  // namespace

std::string CheckInput(std::string_view input) {
  std::string_view source = input;
  // Declared out here because `record` may point to it until the last run.
  json::Map custom;
  const json::Map* record = &DefaultRecord();
  // Splits at the first separator: "1\n---\n{}" runs "1" on an empty record. A tail that isn't a
  // JSON object is dropped, and the default record stays.
  if (const std::size_t split = input.find(kSeparator); split != std::string_view::npos) {
    source = input.substr(0, split);
    auto parsed = json::Parse(input.substr(split + kSeparator.size()));
    if (parsed && parsed->IsMap()) {
      custom = std::move(*parsed->AsMap());
      record = &custom;
    }
  }

  for (const Kind expect : {Kind::Any, Kind::Bool}) {
    CompileOptions options;
    // A custom record can contradict these kinds, as {"type":5} does.
    options.env = {{"type", Kind::String}, {"score", Kind::Number}};
    options.expect = expect;
    auto program = Compile(source, options);
    if (!program) {
      if (program.error().message().empty()) return "compile error without text";
      continue;
    }
    auto first = program->Run(*record);
    auto second = program->Run(*record);
    if (first.has_value() != second.has_value()) return "two runs disagree on failing";
    if (!first) {
      if (first.error().message() != second.error().message()) return "run errors differ";
      if (first.error().message().empty()) return "run error without text";
      continue;
    }
    if (json::Encode(*first) != json::Encode(*second)) return "two runs give different values";
    auto as_bool = program->RunBool(*record);
    if (!as_bool) return "RunBool failed where Run succeeded";
    // A non-boolean result, such as 3 under Kind::Any, must give false, not an error.
    if (*as_bool != (first->AsBool() != nullptr && *first->AsBool())) {
      return "RunBool disagrees with Run";
    }
  }
  return "";
}

}  // namespace agent::expr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return agent::testing::FuzzOne(data, size, agent::expr::fuzz::CheckInput);
}
