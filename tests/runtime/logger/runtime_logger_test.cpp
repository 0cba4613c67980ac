/*
 * Checks what the logger from NewRuntimeLogger writes in its JSON and plain formats, and which
 * settings it refuses. Each test passes a temporary stream in place of standard output, and those
 * that log read the stream back whole and compare it as parsed JSON or as text. The last two add a
 * log file and compare it with the stream. The stream is declared before the logger, so it is
 * closed only after the logger is gone.
 */
#include "runtime/runtime_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "json/json.h"
#include "support/process.h"

namespace agent::runtime {
namespace {

namespace fs = std::filesystem;

/// A temporary stream standing in for standard output.
class Console {
 public:
  // The system deletes a tmpfile when it is closed, so nothing is left to clean up.
  Console() : file_(std::tmpfile()) {}
  // A copy would close the same stream a second time.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { std::fclose(file_); }

  std::FILE* get() const { return file_; }
  // Flushes pending output, then reads from the start to the end. C streams need the flush and the
  // repositioning between writing and reading. The position ends up behind the last byte, so later
  // lines are appended and another call returns the whole text again.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[4096];
    // Appends just the n bytes read, as the last block is usually short and the buffer has no
    // terminator.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    return text;
  }

 private:
  std::FILE* file_;
};

// A closing newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets only the level and the format; the console switch and the file parameters keep their
// defaults unless a test changes them.
config::LoggerSettings Settings(std::string level, std::string format) {
  config::LoggerSettings settings;
  settings.logLevel = std::move(level);
  settings.logFormat = std::move(format);
  return settings;
}

TEST(RuntimeLogger, JsonLinesCarryTimeLevelMessageAndTypedFields) {
  Console console;
  auto logger = NewRuntimeLogger(Settings("info", "json"), console.get());
  ASSERT_TRUE(logger) << logger.error().message();
  // Fields attached with With and fields given to the call must end up on the same line.
  logger->With({{"source", "csv_sink"}, {"type", "sink"}})
      .Info("send indicators", {{"processed", 100}, {"ratio", 0.5}, {"retry", false}});

  const auto lines = Lines(console.Text());
  ASSERT_EQ(lines.size(), 1u);
  auto parsed = json::Parse(lines[0]);
  ASSERT_TRUE(parsed) << lines[0];
  const json::Map& line = *parsed->AsMap();
  EXPECT_TRUE(line.Find("time")->AsString());
  EXPECT_EQ(*line.Find("level")->AsString(), "info");
  EXPECT_EQ(*line.Find("message")->AsString(), "send indicators");
  EXPECT_EQ(*line.Find("source")->AsString(), "csv_sink");
  // AsNumber and AsBool, here and below, show that values keep their JSON types and are not
  // written as strings. Comparing 0.5 exactly is sound because binary floating point represents it
  // exactly.
  EXPECT_EQ(*line.Find("processed")->AsNumber(), 100);
  EXPECT_EQ(*line.Find("ratio")->AsNumber(), 0.5);
  EXPECT_EQ(*line.Find("retry")->AsBool(), false);
}

TEST(RuntimeLogger, PlainLinesShowTimesToTheNanosecond) {
  Console console;
  auto logger = NewRuntimeLogger(Settings("info", "plain"), console.get());
  ASSERT_TRUE(logger) << logger.error().message();
  logger->Warn("job failed", {{"error", "boom now"}, {"lane_name", "misp"}});

  const auto lines = Lines(console.Text());
  ASSERT_EQ(lines.size(), 1u);
  // The value with a space is quoted and the single word is not. Since regex_match must cover the
  // whole line, colour codes or trailing text would fail too.
  static const std::regex shape(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}(Z|[+-]\d\d:\d\d) WRN job failed error="boom now" lane_name=misp)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST(RuntimeLogger, WritesOnlyLinesAtOrAboveItsLevel) {
  struct Case {
    std::string level;
    std::string expected;  // messages written, in order
  };
  // An empty level behaves as "info".
  const Case cases[] = {
      {"trace", "trace debug info warn error"},
      {"debug", "debug info warn error"},
      {"", "info warn error"},
      {"info", "info warn error"},
      {"warn", "warn error"},
      {"error", "error"},
  };
  for (const auto& c : cases) {
    Console console;
    auto logger = NewRuntimeLogger(Settings(c.level, "json"), console.get());
    ASSERT_TRUE(logger) << c.level;
    logger->Trace("trace");
    logger->Debug("debug");
    logger->Info("info");
    logger->Warn("warn");
    logger->Error("error");
    std::string written;
    for (const auto& line : Lines(console.Text())) {
      auto parsed = json::Parse(line);
      ASSERT_TRUE(parsed) << line;
      // Each message is the name of its own level, so the joined text shows both which lines
      // passed and their order, such as "warn error" for the level "warn".
      written += (written.empty() ? "" : " ") + *parsed->AsMap()->Find("message")->AsString();
    }
    EXPECT_EQ(written, c.expected) << "level \"" << c.level << "\"";
  }
}

TEST(RuntimeLogger, RejectsUnknownLevelsAndFormats) {
  Console console;
  auto level = NewRuntimeLogger(Settings("verbose", "json"), console.get());
  ASSERT_FALSE(level);
  EXPECT_TRUE(level.error().message().starts_with("parse log level: ")) << level.error().message();

  auto format = NewRuntimeLogger(Settings("info", "xml"), console.get());
  ASSERT_FALSE(format);
  EXPECT_EQ(format.error().message(), R"(unknown log format "xml": expected "json" or "plain")");
}

TEST(RuntimeLogger, DisabledConsoleWritesNowhereNotEvenTheFile) {
  testing::TempDir dir;
  Console console;
  // At "trace" the level filters out nothing, so the silence can only come from the disabled
  // console.
  auto settings = Settings("trace", "json");
  settings.enableConsole = false;
  settings.fileParams =
      config::LogFileParams{.directory = (dir.path() / "logs").string(), .name = "agent.log"};
  auto logger = NewRuntimeLogger(settings, console.get());
  ASSERT_TRUE(logger) << logger.error().message();
  logger->Error("anyone there?");
  EXPECT_EQ(console.Text(), "");
  EXPECT_FALSE(fs::exists(dir.path() / "logs" / "agent.log"));
}

TEST(RuntimeLogger, FileReceivesTheConsoleLinesAndRotatesBySize) {
  testing::TempDir dir;
  Console console;
  auto settings = Settings("info", "plain");
  settings.fileParams = config::LogFileParams{.directory = (dir.path() / "logs").string(),
                                              .name = "agent.log",
                                              .maxSize = {300, "b"},
                                              .maxBackups = 1};
  {
    auto logger = NewRuntimeLogger(settings, console.get());
    ASSERT_TRUE(logger) << logger.error().message();
    // A line takes at least 55 bytes, 30 of them for the time, so twelve need over 600. They
    // cannot fit in two files of 300, and the oldest backup has to be removed.
    for (int i = 0; i < 12; ++i) logger->Info("processed batch", {{"batch", i}});
  }  // the last logger copy closes the file and finishes its cleaning

  const auto console_lines = Lines(console.Text());
  ASSERT_EQ(console_lines.size(), 12u);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) files.push_back(entry);
  ASSERT_EQ(files.size(), 2u) << "the live file and one backup";
  std::sort(files.begin(), files.end());  // "agent-<time>.log" sorts before "agent.log"
  // In ASCII '-' comes before '.', so the backup is at index 0 and the live file at index 1.
  const std::string live = testing::ReadFile(files[1]);
  const std::string backup = testing::ReadFile(files[0]);
  EXPECT_LE(backup.size(), 300u);
  EXPECT_LE(live.size(), 300u);
  // The newest lines, byte for byte as on the console.
  std::string expected_tail;
  for (const auto& line : console_lines) expected_tail += line + "\n";
  // Only the tail can match, because the oldest lines went with the removed backup. The backup
  // holds the older lines and so comes first.
  EXPECT_TRUE(expected_tail.ends_with(backup + live));
  // The check above would also pass with an empty live file; this one requires the newest line to
  // be in it.
  EXPECT_TRUE(live.ends_with(console_lines.back() + "\n"));
}

}  // namespace
}  // namespace agent::runtime
