// Replays the fuzz corpus, simple mutations of it, and generated records through the fuzz
// target under GCC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/flatter/fuzz/fuzz_target.h"

namespace agent::flatter::fuzz {
namespace {

const std::string kCorpusDir = AGENT_SOURCE_DIR "/tests/tools/flatter/fuzz/corpus";

// Fragments that steer mutations towards nesting, empty keys, nulls and zero values.
constexpr std::array<std::string_view, 18> kTokens = {
    "{", "}",  "[",     "]",    R"("a":)", R"("":)", R"("0":)",     ",",     "null",
    "0", "-0", "false", "\"\"", "{}",      "[]",     R"("\u001f")", "1e308", R"("a.b":)"};

/// A small deterministic generator, so that every run replays the same inputs.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed | 1) {}

  std::uint64_t Next(std::uint64_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return bound == 0 ? 0 : state_ % bound;
  }

  std::string Mutate(std::string input) {
    const int steps = 1 + static_cast<int>(Next(3));
    for (int i = 0; i < steps; ++i) {
      const std::size_t at = input.empty() ? 0 : Next(input.size() + 1);
      switch (Next(4)) {
        case 0:
          input.insert(at, kTokens[Next(kTokens.size())]);
          break;
        case 1:
          if (!input.empty()) input.erase(std::min(at, input.size() - 1), 1 + Next(3));
          break;
        case 2:
          input.insert(at, input.substr(Next(input.size() + 1), 1 + Next(16)));
          break;
        default:
          if (!input.empty()) input[std::min(at, input.size() - 1)] = static_cast<char>(Next(256));
          break;
      }
    }
    return input;
  }

  /// A random record value up to `depth` levels deep.
  json::Value Record(int depth) {
    switch (depth == 0 ? Next(5) : Next(8)) {
      case 0:
        return json::Value();
      case 1:
        return json::Value(Next(2) == 0);
      case 2:
        return json::Value(static_cast<double>(Next(3)) - 1.0);
      case 3:
        return json::Value(Next(2) == 0 ? std::string() : "s" + std::to_string(Next(10)));
      case 4:
      case 5:
        return json::Value(json::List());
      case 6: {
        json::List list;
        for (std::uint64_t i = Next(4); i > 0; --i) list.push_back(Record(depth - 1));
        return json::Value(std::move(list));
      }
      default: {
        json::Map map;
        for (std::uint64_t i = Next(4); i > 0; --i) {
          constexpr std::array<std::string_view, 6> kKeys = {"", "a", "b", "a.b", "0", "geo"};
          map.Set(std::string(kKeys[Next(kKeys.size())]), Record(depth - 1));
        }
        return json::Value(std::move(map));
      }
    }
  }

 private:
  std::uint64_t state_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FlattenFuzz, CorpusAndItsMutationsKeepEveryInvariant) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 6u) << "corpus missing at " << kCorpusDir;
  std::size_t decoded = 0;
  for (const auto& file : files) {
    const std::string seed = ReadFile(file);
    EXPECT_EQ(CheckInput(seed), "") << file;
    decoded += json::Parse(seed).has_value();
    Random random(std::hash<std::string>{}(file.filename().string()));
    for (int i = 0; i < 300; ++i) {
      const std::string mutant = random.Mutate(seed);
      ASSERT_EQ(CheckInput(mutant), "") << "input: " << mutant;
    }
  }
  // The seeds are records, so mutations start from inside the grammar.
  EXPECT_EQ(decoded, files.size());
}

TEST(FlattenFuzz, GeneratedRecordsKeepEveryInvariant) {
  Random random(20240501);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = json::Encode(random.Record(5));
    ASSERT_EQ(CheckInput(text), "") << "input: " << text;
  }
}

}  // namespace
}  // namespace agent::flatter::fuzz
