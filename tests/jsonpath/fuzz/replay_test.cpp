// Replays the fuzz corpus, and simple mutations of it, through the fuzz target under GCC.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "jsonpath/fuzz/fuzz_target.h"
#include "support/fuzz.h"

namespace agent::jsonpath::fuzz {
namespace {

const std::string kCorpusDir = AGENT_SOURCE_DIR "/tests/jsonpath/fuzz/corpus";

// Fragments that steer mutations into the interesting corners of the grammar.
constexpr std::array<std::string_view, 28> kTokens = {"[",       "]",
                                                      "?",       "@",
                                                      "$",       "..",
                                                      ".",       "*",
                                                      "'",       "\"",
                                                      "\\",      "\\u",
                                                      "(",       ")",
                                                      "!",       "==",
                                                      "<=",      "&&",
                                                      "||",      ",",
                                                      ":",       "-",
                                                      "length(", "match(",
                                                      "value(",  "9007199254740992",
                                                      " ",       "\xff"};

TEST(JsonPathFuzz, CorpusAndItsMutationsKeepEveryInvariant) {
  const auto files = agent::testing::LoadCorpus(kCorpusDir);
  ASSERT_GE(files.size(), 10u) << "corpus missing at " << kCorpusDir;
  std::size_t compiled = 0;
  std::size_t runs = 0;
  for (const auto& [file, seed] : files) {
    EXPECT_EQ(CheckInput(seed), "") << file;
    compiled += Compile(seed).has_value();
    agent::testing::Mutator mutator(std::hash<std::string>{}(file.filename().string()), kTokens);
    for (int i = 0; i < 300; ++i) {
      const std::string mutant = mutator.Mutate(seed);
      ++runs;
      const std::string problem = CheckInput(mutant);
      ASSERT_EQ(problem, "") << "input: " << mutant;
    }
  }
  // The corpus is mostly valid paths, so mutations start from deep inside the grammar.
  EXPECT_GE(compiled * 2, files.size());
  EXPECT_EQ(runs, files.size() * 300);
}

}  // namespace
}  // namespace agent::jsonpath::fuzz
