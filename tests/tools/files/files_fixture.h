#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "support/process.h"

namespace agent::files::testing {

/// A temp directory to write output files into, with helpers to lay out files of given ages.
class FilesTest : public ::testing::Test {
 protected:
  std::filesystem::path Dir() const { return dir_.path() / "artifacts"; }

  /// Creates `name` in the output directory, last modified `age` ago.
  void MakeFile(const std::string& name, std::chrono::hours age) {
    std::filesystem::create_directories(Dir());
    const auto path = Dir() / name;
    agent::testing::WriteFile(path, name);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Dir(), ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  agent::testing::TempDir dir_;
};

}  // namespace agent::files::testing
