/*
 * Base of the CSV sink tests: a test takes a configuration, adjusts it, has a sink built over a
 * directory of its own, and then compares the files the sink left and the lines it logged.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/sinks/csv/csv_sink.h"
#include "json/json.h"
#include "message/message.h"
#include "support/capture_writer.h"
#include "support/process.h"

namespace agent::components::testing {

/// A CSV sink writing into a temp directory, with its log captured.
class CSVSinkTest : public ::testing::Test {
 protected:
  // The fixture does not create this directory, so a test can tell whether the sink did, or put a
  // regular file in its place.
  std::filesystem::path Dir() const { return dir_.path() / "artifacts"; }

  static components::CSVSinkCfg Config(std::vector<std::string> columns) {
    components::CSVSinkCfg cfg;
    cfg.name = "csv";
    cfg.sourceName = "csv_sink";
    cfg.inputs = {"db"};
    cfg.columns = std::move(columns);
    cfg.file.name = "out";
    cfg.file.ext = "csv";
    cfg.file.mode = "rolling";
    cfg.file.maxFiles = 0;
    cfg.file.maxAge = 0;
    cfg.file.cleanInterval = {0, "s"};
    return cfg;
  }

  std::unique_ptr<CSVSink> NewSink(const components::CSVSinkCfg& cfg) {
    auto sink = std::make_unique<CSVSink>(Dir());
    sink->SetLogger(log::Logger(log_, log::Level::Debug));
    auto init = sink->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return sink;
  }

  // Text that does not parse fails the test but yields a default value, so an empty result is not
  // dereferenced.
  static json::Value Record(std::string_view json_text) {
    auto value = json::Parse(json_text);
    EXPECT_TRUE(value) << json_text;
    return value ? *value : json::Value();
  }

  /// The contents of the output files, oldest first.
  std::vector<std::string> Files() const {
    std::vector<std::filesystem::path> paths;
    // With the error code, a missing directory gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Dir(), ec))
      paths.push_back(entry.path());
    // Iteration order is unspecified; oldest first holds as long as file names sort by creation.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> contents;
    for (const auto& path : paths) contents.push_back(agent::testing::ReadFile(path));
    return contents;
  }

  agent::testing::TempDir dir_;
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

}  // namespace agent::components::testing
