/*
 * Checks how output files are named, opened, written and closed. FileName builds a name from the
 * options and a time, OpenFile creates the directory if needed and opens a file with such a name
 * in it, and the OutputFile it returns takes writes until Close. Failures come back as values, so
 * the tests compare message texts, which name the step that failed and its path. The fixture's
 * Dir() does not exist at first, so the first open there has to create it.
 */
#include "tools/files/output_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "files_fixture.h"

namespace agent::files {
namespace {

using testing::FilesTest;

FileOptions Cfg(std::string name, std::string ext, FileMode mode) {
  return FileOptions{.name = std::move(name), .ext = std::move(ext), .mode = mode};
}

TEST(FileNameTest, NamesCarryTheLocalTimeDownToTheMicrosecond) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 14;
  local.tm_hour = 17;
  local.tm_min = 5;
  local.tm_sec = 9;
  // A negative value makes mktime work out daylight saving time itself, so the hour set above is
  // the local hour in whatever zone the test runs.
  local.tm_isdst = -1;
  // mktime yields whole seconds; the fraction is added afterwards and shows up as .123456 in the
  // name.
  const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) +
                    std::chrono::microseconds(123456);

  struct Case {
    std::string name, ext, want;
  };
  for (const auto& c : std::vector<Case>{
           {"out", ".csv", "out_261214_170509.123456.csv"},
           {"feeds", ".tsv", "feeds_261214_170509.123456.tsv"},
       }) {
    EXPECT_EQ(FileName(Cfg(c.name, c.ext, FileMode::kRolling), time), c.want) << c.name << c.ext;
  }
  // Hours run 00 to 23 and small fields keep their leading zeros.
  local.tm_hour = 3;
  local.tm_mon = 0;
  local.tm_mday = 2;
  // No fraction is added this time, so the name must still show six zeros after the dot.
  const auto early = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(FileName(Cfg("out", ".csv", FileMode::kAppend), early), "out_260102_030509.000000.csv");
}

TEST_F(FilesTest, OpensANewFileInEveryMode) {
  for (const FileMode mode : {FileMode::kAppend, FileMode::kTruncate, FileMode::kRolling}) {
    auto file = OpenFile(Context(), Cfg("out", ".csv", mode), Dir());
    ASSERT_TRUE(file) << static_cast<int>(mode) << ": " << file.error().message();
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->Path().parent_path(), Dir());
    EXPECT_TRUE(std::regex_match(file->Path().filename().string(),
                                 std::regex(R"(out_\d{6}_\d{6}\.\d{6}\.csv)")))
        << file->Path();
    ASSERT_TRUE(file->Write("row\n"));
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(agent::testing::ReadFile(file->Path()), "row\n");
  }
}

TEST_F(FilesTest, CreatesMissingDirectoriesAndReportsOnesThatCannotBe) {
  const auto nested = Dir() / "a" / "b";
  ASSERT_TRUE(OpenFile(Context(), Cfg("out", ".csv", FileMode::kAppend), nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  // A file where a directory should be: root can write anywhere, but not below a file.
  const auto blocked = dir_.path() / "blocked";
  agent::testing::WriteFile(blocked, "");
  for (const FileMode mode : {FileMode::kAppend, FileMode::kTruncate}) {
    auto file = OpenFile(Context(), Cfg("out", ".csv", mode), blocked / "artifacts");
    ASSERT_FALSE(file) << static_cast<int>(mode);
    // The message names the component that is in the way, "blocked", and not the full path that
    // was asked for.
    EXPECT_EQ(file.error().message(), "mkdir " + blocked.string() + ": Not a directory");
  }
  FileOptions rolling = Cfg("out", ".csv", FileMode::kRolling);
  rolling.maxFiles = 2;
  auto file = OpenFile(Context(), rolling, blocked);
  ASSERT_FALSE(file);
  // With maxFiles set, rolling mode reads the directory, so here the failure comes from the
  // listing and not from mkdir.
  EXPECT_EQ(file.error().message(), "read dir '" + blocked.string() + "': Not a directory");
}

TEST_F(FilesTest, ReportsAFileThatCannotBeOpened) {
  // A base name longer than a file name may be: the directory is fine, the open is not.
  const std::string name(300, 'n');
  auto file = OpenFile(Context(), Cfg(name, ".csv", FileMode::kAppend), Dir());
  ASSERT_FALSE(file);
  // The name holds the time of the open, which the test cannot know, so only the text before and
  // after it is compared.
  EXPECT_TRUE(file.error().message().starts_with("open file '" + (Dir() / name).string()))
      << file.error().message();
  EXPECT_TRUE(file.error().message().ends_with(".csv': File name too long"))
      << file.error().message();
}

TEST_F(FilesTest, QuickSuccessiveOpensNeverTruncateAnEarlierFile) {
  std::vector<OutputFile> files;
  for (int i = 0; i < 200; ++i) {
    auto file = OpenFile(Context(), Cfg("out", ".csv", FileMode::kTruncate), Dir());
    ASSERT_TRUE(file) << file.error().message();
    // Each file holds its own index: if a later open reused a name, truncation would replace the
    // earlier number and the set of paths would come out smaller than 200.
    ASSERT_TRUE(file->Write(std::to_string(i)));
    files.push_back(std::move(*file));
  }
  std::set<std::filesystem::path> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    paths.insert(files[i].Path());
    // The files are still open here, so this also shows that Write reaches the file without
    // waiting for Close.
    EXPECT_EQ(agent::testing::ReadFile(files[i].Path()), std::to_string(i));
  }
  EXPECT_EQ(paths.size(), files.size());
}

TEST_F(FilesTest, ClosingTwiceAndWritingAfterCloseAreHandled) {
  auto file = OpenFile(Context(), Cfg("out", ".csv", FileMode::kAppend), Dir());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Close());
  // A second Close counts as success, while a Write after it is an error.
  EXPECT_TRUE(file->Close());
  auto written = file->Write("late");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write '" + file->Path().string() + "': file is closed");
}

}  // namespace
}  // namespace agent::files
