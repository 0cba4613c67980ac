// Replays the fuzz corpus, and deterministic mutations of it, through the fuzz harness: GCC has no
// libFuzzer, but every build still proves the parser and evaluator survive these inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "expr_fuzzer.h"
#include "support/fuzz.h"

namespace agent::expr::fuzz {
namespace {

const std::string kCorpusDir = AGENT_SOURCE_DIR "/tests/expr/fuzz/corpus";

/// Small edits of the kinds that break parsers: flipped bits, cut ends, repeated or dropped
/// pieces, inserted operator characters, and splices of two seeds.
std::string Mutate(const std::string& seed, const std::string& other, std::mt19937& rng) {
  static constexpr std::string_view kInteresting = "()[]{}.?:#!\"'`\\,-+*/%^<>=&|\n\x80\xff";
  std::string s = seed;
  const auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        s.resize(at);
        break;
      case 2:
        s.insert(at, 1, kInteresting[pick(kInteresting.size())]);
        break;
      case 3:
        s.insert(at, s.substr(at, pick(16)));
        break;
      case 4:
        s.erase(at, pick(8));
        break;
      default:
        s = s.substr(0, at) + other.substr(pick(other.size() + 1));
        break;
    }
  }
  return s;
}

TEST(ExprFuzz, CorpusHoldsEveryInvariant) {
  const auto corpus = agent::testing::LoadCorpus(kCorpusDir);
  ASSERT_GE(corpus.size(), 10u) << "corpus missing at " << kCorpusDir;
  for (const auto& seed : corpus) EXPECT_EQ(CheckInput(seed.text), "") << seed.path;
}

TEST(ExprFuzz, MutatedCorpusHoldsEveryInvariant) {
  const auto corpus = agent::testing::LoadCorpus(kCorpusDir);
  ASSERT_FALSE(corpus.empty()) << "corpus missing at " << kCorpusDir;
  std::mt19937 rng(20240611);  // fixed: a failure must be reproducible
  constexpr int kPerSeed = 300;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    for (int m = 0; m < kPerSeed; ++m) {
      const std::string input =
          Mutate(corpus[i].text, corpus[(i + 1 + m) % corpus.size()].text, rng);
      EXPECT_EQ(CheckInput(input), "") << input;
    }
  }
}

}  // namespace
}  // namespace agent::expr::fuzz
