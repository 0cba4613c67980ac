/*
 * Runs RotatingFile against real directories and checks which files remain and what they hold.
 * Write appends to the live file and first moves it aside under a name with a time when the new
 * text would exceed max_size; old copies are compressed or removed in the background. Closing the
 * file waits for that work, so the tests let the file go out of scope before they look at the
 * directory. Line gives text of known length, which makes the rotation points predictable.
 */
#include "tools/log/rotating_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "support/process.h"

namespace agent::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;

/// Names in the directory, sorted; rotated copies sort by time, the live "agent.log" last.
std::vector<std::string> ListNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // If just one of the names is the live file, it goes last. Otherwise plain string order
    // applies, which is also time order for copies of one log, since their times have fixed width
    // and start with the year.
    if ((a == "agent.log") != (b == "agent.log")) return b == "agent.log";
    return a < b;
  });
  return names;
}

std::string Gunzip(const fs::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n = 0;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  int code = Z_OK;
  // gzread can return 0 for a truncated file as well as at a proper end, so the error code is
  // checked too. The message belongs to the gzFile and has to be copied before gzclose.
  const std::string error = gzerror(in, &code);
  gzclose(in);
  if (n < 0 || code != Z_OK) return "<corrupt: " + error + ">";
  return out;
}

std::unique_ptr<RotatingFile> OpenOrFail(RotationOptions options) {
  auto file = RotatingFile::Open(std::move(options));
  // The streamed message is evaluated only if the check fails, so error() is not called on a
  // success.
  EXPECT_TRUE(file) << file.error().message();
  return file ? std::move(*file) : nullptr;
}

/// A 30-byte line "line-NN ....................\n".
std::string Line(int n) { return fmt::format("line-{:02d} {:.<21}\n", n, ""); }

TEST(RotatingFile, RotatesBetweenLinesAndKeepsOnlyTheNewestBackups) {
  TempDir dir;
  {
    auto file = OpenOrFail(
        {.directory = dir.path(), .name = "agent.log", .max_size = 100, .max_backups = 2});
    ASSERT_TRUE(file);
    // Three 30-byte lines fit in 100 bytes, the fourth goes to a fresh file.
    for (int i = 0; i < 10; ++i) file->Write(Line(i));
  }  // closing waits for the background cleaning
  const auto names = ListNames(dir.path());
  // Ten lines fill four files: 0 to 2, 3 to 5, 6 to 8, and 9 in the live one. With two backups
  // allowed the oldest is deleted, which leaves three names.
  ASSERT_EQ(names.size(), 3u) << fmt::format("{}", fmt::join(names, ", "));
  EXPECT_EQ(ReadFile(dir.path() / names[0]), Line(3) + Line(4) + Line(5));
  EXPECT_EQ(ReadFile(dir.path() / names[1]), Line(6) + Line(7) + Line(8));
  EXPECT_EQ(ReadFile(dir.path() / "agent.log"), Line(9));
}

TEST(RotatingFile, CompressesRotatedCopiesIntoValidGzip) {
  TempDir dir;
  {
    // Two 30-byte lines make 60 of the 64 bytes and a third would not fit, so five lines give two
    // copies and a live file with the last line.
    auto file = OpenOrFail(
        {.directory = dir.path(), .name = "agent.log", .max_size = 64, .compress = true});
    ASSERT_TRUE(file);
    for (int i = 0; i < 5; ++i) file->Write(Line(i));
  }
  const auto names = ListNames(dir.path());
  ASSERT_EQ(names.size(), 3u) << fmt::format("{}", fmt::join(names, ", "));
  const std::string expected[] = {Line(0) + Line(1), Line(2) + Line(3)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(names[i].ends_with(".log.gz")) << names[i];
    const std::string raw = ReadFile(dir.path() / names[i]);
    ASSERT_GE(raw.size(), 2u);
    // zlib reads a file without a gzip header as plain data, so Gunzip alone would not notice a
    // copy that was never compressed.
    EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b") << "gzip magic";
    EXPECT_EQ(Gunzip(dir.path() / names[i]), expected[i]);
  }
  EXPECT_EQ(ReadFile(dir.path() / "agent.log"), Line(4));
}

TEST(RotatingFile, RemovesOnlyItsOwnCopiesOlderThanMaxAge) {
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  // File times have a clock of their own, whose epoch may differ from that of system_clock, so
  // each now is taken from the matching clock.
  const auto file_now = fs::file_time_type::clock::now();
  struct Fixture {
    std::string name;
    std::chrono::days age;
    bool kept;
  };
  const Fixture fixtures[] = {
      {BackupName("agent.log", now - 240h, false), std::chrono::days(10), false},
      {BackupName("agent.log", now - 230h, false) + ".gz", std::chrono::days(10), false},
      {BackupName("agent.log", now - 24h, false), std::chrono::days(1), true},
      // Not copies of this log: the same prefix without a time, and another log's copy.
      {"agent-notes.log", std::chrono::days(10), true},
      {BackupName("other.log", now - 240h, false), std::chrono::days(10), true},
  };
  for (const auto& f : fixtures) {
    std::ofstream(dir.path() / f.name) << "old\n";
    // The temporary stream above is closed at the end of its statement, so no later write can
    // reset this time.
    fs::last_write_time(dir.path() / f.name, file_now - f.age);
  }
  {
    // Nothing is written: opening and closing the log is enough to have old copies removed.
    auto file = OpenOrFail({.directory = dir.path(), .name = "agent.log", .max_age_days = 3});
    ASSERT_TRUE(file);
  }
  for (const auto& f : fixtures) {
    EXPECT_EQ(fs::exists(dir.path() / f.name), f.kept) << f.name;
  }
}

TEST(RotatingFile, NamesCopiesByUtcOrLocalTime) {
  using namespace std::chrono;
  const auto time = sys_days{year{2026} / 12 / 15} + 12h + 250ms;
  // POSIX zone two hours east of UTC; this test runs in a process of its own under ctest.
  ::setenv("TZ", "XYZ-02", 1);
  ::tzset();
  struct Case {
    std::string name;
    bool local;
    std::string expected;
  };
  // The time goes before the last extension only, so "agent.tar.log" keeps "agent.tar" together,
  // and a name without an extension gets it at the end.
  const Case cases[] = {
      {"agent.log", false, "agent-2026-12-15T12-00-00.250.log"},
      {"agent.log", true, "agent-2026-12-15T14-00-00.250.log"},
      {"agent", false, "agent-2026-12-15T12-00-00.250"},
      {"agent.tar.log", false, "agent.tar-2026-12-15T12-00-00.250.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupName(c.name, time, c.local), c.expected) << c.name << " local=" << c.local;
  }
}

TEST(RotatingFile, OversizedLineIsKeptWholeInAFileOfItsOwn) {
  TempDir dir;
  const std::string big = std::string(50, 'x') + "\n";
  {
    // "short\n" is 6 bytes, so the 51-byte line forces a rotation. It exceeds the limit even in an
    // empty file and is still written whole; the next line then rotates again.
    auto file = OpenOrFail({.directory = dir.path(), .name = "agent.log", .max_size = 10});
    ASSERT_TRUE(file);
    file->Write("short\n");
    file->Write(big);
    file->Write("tail\n");
  }
  const auto names = ListNames(dir.path());
  ASSERT_EQ(names.size(), 3u) << fmt::format("{}", fmt::join(names, ", "));
  EXPECT_EQ(ReadFile(dir.path() / names[0]), "short\n");
  EXPECT_EQ(ReadFile(dir.path() / names[1]), big);
  EXPECT_EQ(ReadFile(dir.path() / names[2]), "tail\n");
}

TEST(RotatingFile, CountsWhatAnExistingFileAlreadyHolds) {
  TempDir dir;
  const std::string existing(60, 'e');
  std::ofstream(dir.path() / "agent.log") << existing << '\n';
  {
    auto file = OpenOrFail({.directory = dir.path(), .name = "agent.log", .max_size = 100});
    ASSERT_TRUE(file);
    // Both lines go in with one Write, which is never divided, so they move to the new file
    // together.
    file->Write(Line(1) + Line(2));  // 61 + 60 bytes would exceed 100
  }
  const auto names = ListNames(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadFile(dir.path() / names[0]), existing + "\n");
  EXPECT_EQ(ReadFile(dir.path() / "agent.log"), Line(1) + Line(2));
}

TEST(RotatingFile, ConcurrentWritersLoseAndSplitNoLine) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  {
    // A line has 22 bytes, so 90 of them (1980 bytes) fit in a file and the 1000 lines force 11
    // rotations while the threads compete.
    auto file = OpenOrFail({.directory = dir.path(), .name = "agent.log", .max_size = 2000});
    ASSERT_TRUE(file);
    // Declared after the file, so the threads are joined before the file is closed.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&file, t] {
        for (int i = 0; i < kLines; ++i)
          file->Write(fmt::format("writer-{}-{:04d}-payload\n", t, i));
      });
    }
  }
  std::map<std::string, int> seen;
  for (const auto& name : ListNames(dir.path())) {
    const std::string content = ReadFile(dir.path() / name);
    EXPECT_LE(content.size(), 2000u) << name;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) ++seen[line];
  }
  // A lost line would make this count too small, and a torn one would add fragments as extra keys.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [line, count] : seen) {
    EXPECT_EQ(count, 1) << line;
    EXPECT_TRUE(line.starts_with("writer-") && line.ends_with("-payload")) << line;
  }
}

TEST(RotatingFile, FailingDiskIsReportedOnceAndDoesNotStopWriting) {
  // Every write to /dev/full fails with "No space left on device".
  ::testing::internal::CaptureStderr();
  {
    auto file = OpenOrFail({.directory = "/dev", .name = "full"});
    ASSERT_TRUE(file);
    for (int i = 0; i < 3; ++i) file->Write(Line(i));
  }
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("log file: write '/dev/full': No space left on device"),
            std::string::npos)
      << reported;
  // The first and last match are at the same position, so three failed writes gave a single
  // report.
  EXPECT_EQ(reported.find("log file:"), reported.rfind("log file:"))
      << "reported once: " << reported;
}

TEST(RotatingFile, OpenFailsWhenTheDirectoryCannotBeCreated) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  // The parent is a regular file, so creating the directory fails even for root.
  auto file =
      RotatingFile::Open({.directory = dir.path() / "plain-file" / "logs", .name = "a.log"});
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message().starts_with("create log directory '"))
      << file.error().message();
}

}  // namespace
}  // namespace agent::log
