#pragma once

// What the chaos runs share: their command line, the sandbox's counters and the look for the
// credential in the files the agent wrote.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace agent::testing {

/// How long a chaos run lasts, its seed, and how many indicators the sandbox starts with.
struct ChaosOptions {
  int seconds = 0;
  unsigned seed = 1;
  int indicators = 0;
};

/// The options of this process's run: the program's defaults, then its command line.
inline ChaosOptions& RunOptions() {
  static ChaosOptions options;
  return options;
}

/// Runs the registered chaos test with `defaults` changed by `--seconds N`, `--seed N` and
/// `--indicators N` from the command line; anything else prints the usage and returns 2.
inline int RunChaos(int argc, char** argv, const ChaosOptions& defaults) {
  ::testing::InitGoogleTest(&argc, argv);
  ChaosOptions& options = RunOptions();
  options = defaults;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (flag == "--seconds" && value > 0) {
      options.seconds = value;
    } else if (flag == "--seed" && i + 1 < argc) {
      options.seed = static_cast<unsigned>(value);
    } else if (flag == "--indicators" && value > 0) {
      options.indicators = value;
    } else {
      fmt::print(stderr, "usage: {} [--seconds N] [--seed N] [--indicators N]\n",
                 std::filesystem::path(argv[0]).filename().string());
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}

/// The number after `"key":` in a JSON text, 0 when absent.
inline long NumberAfter(const std::string& json, std::string_view key) {
  const auto at = json.find(fmt::format("\"{}\":", key));
  return at == std::string::npos ? 0 : std::atol(json.c_str() + at + key.size() + 3);
}

/// Files under `dir` that contain `secret`, relative to `base`.
inline std::vector<std::string> FilesHolding(const std::filesystem::path& dir,
                                             const std::filesystem::path& base,
                                             std::string_view secret) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && ReadFile(entry.path()).find(secret) != std::string::npos) {
      found.push_back(entry.path().lexically_relative(base).string());
    }
  }
  return found;
}

}  // namespace agent::testing
