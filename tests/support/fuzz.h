#pragma once

// What the fuzz harnesses share: the body of a libFuzzer entry, and the pieces of the replay
// tests (GCC has no libFuzzer, so every build replays each corpus, and deterministic mutations of
// it, through the fuzz target as an ordinary test).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace agent::testing {

/// Runs `check` (the fuzz target: a report of the first broken invariant, or "") on libFuzzer's
/// input and aborts with the report, so that libFuzzer keeps the input as a crash.
template <class Check>
int FuzzOne(const std::uint8_t* data, std::size_t size, Check check) {
  const std::string problem = check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

struct CorpusFile {
  std::filesystem::path path;
  std::string text;
};

/// The regular files of a corpus folder in name order, so every run meets them alike; none when
/// the folder is missing.
inline std::vector<CorpusFile> LoadCorpus(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<CorpusFile> corpus;
  for (auto& path : paths) {
    std::string text = ReadFile(path);
    corpus.push_back({std::move(path), std::move(text)});
  }
  return corpus;
}

/// xorshift64: a small generator that gives the same numbers on every platform and run.
class XorShift {
 public:
  explicit XorShift(std::uint64_t seed) : state_(seed | 1) {}

  /// A number below `bound`; 0 when `bound` is 0.
  std::uint64_t Next(std::uint64_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return bound == 0 ? 0 : state_ % bound;
  }

 private:
  std::uint64_t state_;
};

/// One to three small edits per mutant: a token of the grammar inserted, a few bytes erased, a
/// byte overwritten, a tail of the input repeated, or the input cut short. `tokens` steer the
/// mutants into the corners of the grammar under test.
class Mutator {
 public:
  Mutator(std::uint64_t seed, std::span<const std::string_view> tokens)
      : random_(seed), tokens_(tokens) {}

  std::string Mutate(std::string input) {
    const int steps = 1 + static_cast<int>(random_.Next(3));
    for (int i = 0; i < steps; ++i) {
      const std::size_t at = input.empty() ? 0 : random_.Next(input.size() + 1);
      const std::size_t last = input.empty() ? 0 : std::min(at, input.size() - 1);
      switch (random_.Next(5)) {
        case 0:
          input.insert(at, tokens_[random_.Next(tokens_.size())]);
          break;
        case 1:
          if (!input.empty()) input.erase(last, 1 + random_.Next(3));
          break;
        case 2:
          if (!input.empty()) input[last] = static_cast<char>(random_.Next(256));
          break;
        case 3:
          input.insert(at, input.substr(random_.Next(input.size() + 1)));
          break;
        default:
          input.resize(at);
          break;
      }
    }
    return input;
  }

 private:
  XorShift random_;
  std::span<const std::string_view> tokens_;
};

}  // namespace agent::testing
