// Replays the fuzz corpus, simple mutations of it, and generated records through the fuzz
// target under GCC.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/fuzz.h"
#include "tools/flatter/fuzz/fuzz_target.h"

namespace agent::flatter::fuzz {
namespace {

const std::string kCorpusDir = AGENT_SOURCE_DIR "/tests/tools/flatter/fuzz/corpus";

// Fragments that steer mutations towards nesting, empty keys, nulls and zero values.
constexpr std::array<std::string_view, 18> kTokens = {
    "{", "}",  "[",     "]",    R"("a":)", R"("":)", R"("0":)",     ",",     "null",
    "0", "-0", "false", "\"\"", "{}",      "[]",     R"("\u001f")", "1e308", R"("a.b":)"};

/// A random record value up to `depth` levels deep.
json::Value RandomRecord(agent::testing::XorShift& random, int depth) {
  switch (depth == 0 ? random.Next(5) : random.Next(8)) {
    case 0:
      return json::Value();
    case 1:
      return json::Value(random.Next(2) == 0);
    case 2:
      return json::Value(static_cast<double>(random.Next(3)) - 1.0);
    case 3:
      return json::Value(random.Next(2) == 0 ? std::string()
                                             : "s" + std::to_string(random.Next(10)));
    case 4:
    case 5:
      return json::Value(json::List());
    case 6: {
      json::List list;
      for (std::uint64_t i = random.Next(4); i > 0; --i)
        list.push_back(RandomRecord(random, depth - 1));
      return json::Value(std::move(list));
    }
    default: {
      json::Map map;
      for (std::uint64_t i = random.Next(4); i > 0; --i) {
        constexpr std::array<std::string_view, 6> kKeys = {"", "a", "b", "a.b", "0", "geo"};
        map.Set(std::string(kKeys[random.Next(kKeys.size())]), RandomRecord(random, depth - 1));
      }
      return json::Value(std::move(map));
    }
  }
}

TEST(FlattenFuzz, CorpusAndItsMutationsKeepEveryInvariant) {
  const auto files = agent::testing::LoadCorpus(kCorpusDir);
  ASSERT_GE(files.size(), 6u) << "corpus missing at " << kCorpusDir;
  std::size_t decoded = 0;
  for (const auto& [file, seed] : files) {
    EXPECT_EQ(CheckInput(seed), "") << file;
    decoded += json::Parse(seed).has_value();
    agent::testing::Mutator mutator(std::hash<std::string>{}(file.filename().string()), kTokens);
    for (int i = 0; i < 300; ++i) {
      const std::string mutant = mutator.Mutate(seed);
      ASSERT_EQ(CheckInput(mutant), "") << "input: " << mutant;
    }
  }
  // The seeds are records, so mutations start from inside the grammar.
  EXPECT_EQ(decoded, files.size());
}

TEST(FlattenFuzz, GeneratedRecordsKeepEveryInvariant) {
  agent::testing::XorShift random(20240501);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = json::Encode(RandomRecord(random, 5));
    ASSERT_EQ(CheckInput(text), "") << "input: " << text;
  }
}

}  // namespace
}  // namespace agent::flatter::fuzz
