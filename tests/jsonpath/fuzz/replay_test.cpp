// Replays the fuzz corpus, and simple mutations of it, through the fuzz target under GCC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "jsonpath/case_support.h"
#include "jsonpath/fuzz/fuzz_target.h"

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

// A small deterministic generator, so that every run replays the same mutants.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : state_(seed | 1) {}

  std::string Mutate(std::string input) {
    const int steps = 1 + static_cast<int>(Next(3));
    for (int i = 0; i < steps; ++i) {
      const std::size_t at = input.empty() ? 0 : Next(input.size() + 1);
      switch (Next(5)) {
        case 0:
          input.insert(at, kTokens[Next(kTokens.size())]);
          break;
        case 1:
          if (!input.empty()) input.erase(std::min(at, input.size() - 1), 1 + Next(3));
          break;
        case 2:
          if (!input.empty()) input[std::min(at, input.size() - 1)] = static_cast<char>(Next(256));
          break;
        case 3:
          input.insert(at, input.substr(Next(input.size() + 1)));
          break;
        default:
          input.resize(at);
          break;
      }
    }
    return input;
  }

 private:
  std::uint64_t Next(std::uint64_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return bound == 0 ? 0 : state_ % bound;
  }

  std::uint64_t state_;
};

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(JsonPathFuzz, CorpusAndItsMutationsKeepEveryInvariant) {
  const auto files = CorpusFiles();
  ASSERT_GE(files.size(), 10u) << "corpus missing at " << kCorpusDir;
  std::size_t compiled = 0;
  std::size_t runs = 0;
  for (const auto& file : files) {
    const auto seed = testing_support::ReadFile(file.string());
    ASSERT_TRUE(seed) << file;
    EXPECT_EQ(CheckInput(*seed), "") << file;
    compiled += Compile(*seed).has_value();
    Mutator mutator(std::hash<std::string>{}(file.filename().string()));
    for (int i = 0; i < 300; ++i) {
      const std::string mutant = mutator.Mutate(*seed);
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
