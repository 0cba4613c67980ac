/*
 * Exercises the removal of old output files, called directly, on opening a rolling file, and from
 * a background cleaner. Tests fill the fixture's directory with files of chosen ages, run the
 * cleaning and compare the names that are left. Files still open, directories and names that do
 * not match must survive, and the other open modes must delete nothing. The background tests
 * follow the cleaner through its log messages, waiting for each one because it works on its own
 * schedule.
 */
#include "tools/files/cleaner.h"

#include <gtest/gtest.h>

#include "files_fixture.h"
#include "support/capture_writer.h"
#include "tools/files/output_file.h"

namespace agent::files {
namespace {

using std::chrono::hours;
using testing::FilesTest;

constexpr hours kDay{24};

// A limit of 0 switches that rule off, so Limits(0, 7) cleans by age alone and Limits(0, 0)
// deletes nothing.
FileOptions Limits(std::int64_t max_files, std::int64_t max_age_days) {
  return FileOptions{.maxFiles = max_files, .maxAge = max_age_days};
}

struct File {
  std::string name;
  hours age;
};

struct CleanCase {
  const char* why;
  FileOptions cfg;
  std::vector<File> files;
  std::set<std::string> left;
};

/// out_<nn>.csv, `n` of them, the first the oldest, each an hour younger than the one before.
std::vector<File> Hourly(int n, hours oldest) {
  std::vector<File> files;
  // Hourly(5, hours(10)) gives out_00.csv an age of 10 hours and out_04.csv one of 6.
  for (int i = 0; i < n; ++i) {
    files.push_back({fmt::format("out_{:02}.csv", i), oldest - hours(i)});
  }
  return files;
}

// The names from index `from` on. As Hourly lists the oldest first, this is what remains after
// `from` deletions; 0 keeps them all.
std::set<std::string> NamesOf(const std::vector<File>& files, std::size_t from) {
  std::set<std::string> names;
  for (std::size_t i = from; i < files.size(); ++i) names.insert(files[i].name);
  return names;
}

TEST_F(FilesTest, CleaningDeletesTheOldestFilesByTheLargerOfTheCountAndAgeRules) {
  // Three of the twelve are over two days old. Under Limits(10, 1) the count rule would delete 12
  // - 10 = 2 files and the age rule 3, so 3 must go.
  const auto twelve_three_old = [] {
    auto files = Hourly(12, hours(9));
    for (int i = 0; i < 3; ++i) files[i].age = kDay * 2 + hours(9 - i);
    return files;
  }();
  // The reverse: the age rule finds one file, the count rule still deletes two.
  const auto twelve_one_old = [] {
    auto files = Hourly(12, hours(9));
    files[0].age = kDay * 3;
    return files;
  }();
  // In the last case the limit of 1 applies only to names that begin with "out" and end in ".csv".
  // "outgoing_list.csv" qualifies and, being older than "out_new.csv", is deleted; the other two
  // do not match and stay despite their age.
  const std::vector<CleanCase> cases = {
      {"count rule keeps the newest", Limits(3, 0), Hourly(5, hours(10)),
       NamesOf(Hourly(5, hours(10)), 2)},
      {"fewer files than the limit", Limits(10, 0), Hourly(4, hours(10)),
       NamesOf(Hourly(4, hours(10)), 0)},
      {"age rule alone",
       Limits(0, 7),
       {{"out_a.csv", kDay * 8}, {"out_b.csv", kDay * 10}, {"out_c.csv", kDay}},
       {"out_c.csv"}},
      {"age rule deletes every file when all are old",
       Limits(0, 7),
       {{"out_a.csv", kDay * 8}, {"out_b.csv", kDay * 30}},
       {}},
      {"age rule deletes more than the count rule", Limits(10, 1), twelve_three_old,
       NamesOf(twelve_three_old, 3)},
      {"count rule deletes more than the age rule", Limits(10, 1), twelve_one_old,
       NamesOf(twelve_one_old, 2)},
      {"no limits, nothing deleted", Limits(0, 0), Hourly(5, kDay * 100),
       NamesOf(Hourly(5, kDay * 100), 0)},
      {"only the start and end of a name count",
       Limits(1, 0),
       {{"outgoing_list.csv", hours(5)},
        {"out_old.tsv", hours(9)},
        {"feeds_old.csv", hours(9)},
        {"out_new.csv", hours(1)}},
       {"out_old.tsv", "feeds_old.csv", "out_new.csv"}},
  };
  for (const auto& c : cases) {
    // Each case starts without the directory, so no file of the case before can be counted.
    std::filesystem::remove_all(Dir());
    for (const auto& f : c.files) MakeFile(f.name, f.age);
    ASSERT_TRUE(Clean(Context(), c.cfg, Dir())) << c.why;
    EXPECT_EQ(Names(), c.left) << c.why;
  }
}

TEST_F(FilesTest, DirectoriesAreNeverCandidates) {
  MakeFile("out_1.csv", hours(3));
  std::filesystem::create_directory(Dir() / "out_dir.csv");
  // If the directory counted as a candidate, there would be two for a limit of 1 and the older
  // out_1.csv would be deleted.
  ASSERT_TRUE(Clean(Context(), Limits(1, 0), Dir()));
  EXPECT_EQ(Names(), (std::set<std::string>{"out_1.csv", "out_dir.csv"}));
}

TEST_F(FilesTest, AMissingDirectoryHasNothingToClean) {
  EXPECT_TRUE(Clean(Context(), Limits(1, 1), Dir()));
}

TEST_F(FilesTest, RollingOpenCleansBeforeCreatingTheNewFile) {
  for (const auto& f : Hourly(5, hours(10))) MakeFile(f.name, f.age);
  auto file = OpenFile(Context(), Limits(3, 0), Dir());
  ASSERT_TRUE(file) << file.error().message();
  auto names = Names();
  // Cleaning cuts five files to the limit of 3 and the new one then makes 4, so a rolling open can
  // leave one file more than the limit.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_FALSE(names.contains("out_00.csv"));
  EXPECT_FALSE(names.contains("out_01.csv"));
  EXPECT_TRUE(names.contains(file->Path().filename().string()));
}

// With the defaults (rolling, no line or idle limit, seven days) a quiet week makes the one
// open file old enough to clean.
TEST_F(FilesTest, AFileStillOpenIsNeverCleanedHoweverOld) {
  const FileOptions cfg = Limits(10, 7);
  auto file = OpenFile(Context(), cfg, Dir());
  ASSERT_TRUE(file) << file.error().message();
  const std::filesystem::path open = file->Path();
  ASSERT_TRUE(file->Write("row\n"));
  // Set back only after the write, which would otherwise renew the file's time. Eight days is past
  // the limit of seven.
  const auto week_ago = std::filesystem::file_time_type::clock::now() - kDay * 8;
  std::filesystem::last_write_time(open, week_ago);
  MakeFile("out_old.csv", kDay * 9);
  // The same file under another spelling of its directory is the same open file.
  const std::filesystem::path spelt = Dir() / ".." / Dir().filename();

  ASSERT_TRUE(Clean(Context(), cfg, spelt));
  // out_old.csv is gone, which shows that the cleaning did run and spared the open file on
  // purpose.
  EXPECT_EQ(Names(), (std::set<std::string>{open.filename().string()}));

  // Closed, it is an old file like any other.
  ASSERT_TRUE(file->Close());
  ASSERT_TRUE(Clean(Context(), cfg, Dir()));
  EXPECT_TRUE(Names().empty());
}

TEST_F(FilesTest, AppendAndTruncateNeverDeleteAnything) {
  for (const FileMode mode : {FileMode::kAppend, FileMode::kTruncate}) {
    std::filesystem::remove_all(Dir());
    for (const auto& f : Hourly(5, kDay * 30)) MakeFile(f.name, f.age);
    // Either limit would delete from these five month-old files if it applied. All five and the
    // newly opened one must remain, hence 6.
    FileOptions cfg = Limits(1, 1);
    cfg.mode = mode;
    cfg.cleanInterval = std::chrono::milliseconds(1);
    ASSERT_TRUE(OpenFile(Context(), cfg, Dir()));
    EXPECT_EQ(Names().size(), 6u) << static_cast<int>(mode);
  }
}

TEST_F(FilesTest, OneBackgroundCleanerRunsPerConfigurationUntilItsContextEnds) {
  auto [logged, sink] = agent::testing::CapturingContext(log::Level::Info);
  auto [ctx, cancel] = WithCancel(logged);
  FileOptions cfg = Limits(2, 0);
  cfg.cleanInterval = std::chrono::milliseconds(5);

  // Every rolling open asks for the cleaner; only the first starts one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(OpenFile(ctx, cfg, Dir()));
  // Files appearing later are cleaned by the ticks that follow.
  for (const auto& f : Hourly(4, kDay)) MakeFile(f.name, f.age);
  EXPECT_TRUE(agent::testing::WaitFor([&] { return Names().size() == 2; })) << Names().size();
  EXPECT_EQ(sink->WithMessage("cleaner started").size(), 1u);

  cancel();
  // The cleaner notices the cancellation on its own time. Waiting for its message also makes sure
  // it has ended before the next open asks for another.
  ASSERT_TRUE(
      agent::testing::WaitFor([&] { return !sink->WithMessage("cleaner stopped").empty(); }));
  EXPECT_EQ(sink->WithMessage("cleaner stopped")[0].Text("error"), "context canceled");

  // Once stopped, the next rolling open of the same configuration starts a new one.
  auto [again, cancel_again] = WithCancel(logged);
  ASSERT_TRUE(OpenFile(again, cfg, Dir()));
  ASSERT_TRUE(
      agent::testing::WaitFor([&] { return sink->WithMessage("cleaner started").size() == 2; }));
  cancel_again();
  // Waits for the second cleaner to end too, so that it is not left running when the test is over.
  ASSERT_TRUE(
      agent::testing::WaitFor([&] { return sink->WithMessage("cleaner stopped").size() == 2; }));
}

TEST_F(FilesTest, AFailingBackgroundRunIsLoggedAndTheCleanerCarriesOn) {
  auto [logged, sink] = agent::testing::CapturingContext(log::Level::Info);
  auto [ctx, cancel] = WithCancel(logged);
  const auto blocked = dir_.path() / "blocked";
  // A regular file where a directory is expected makes every run fail in the same way.
  agent::testing::WriteFile(blocked, "");
  FileOptions cfg = Limits(1, 0);
  cfg.cleanInterval = std::chrono::milliseconds(5);
  StartCleaner(ctx, cfg, blocked);
  // A second failure proves that the first did not end the cleaner.
  ASSERT_TRUE(
      agent::testing::WaitFor([&] { return sink->WithMessage("cleaner failed").size() >= 2; }));
  const auto line = sink->WithMessage("cleaner failed")[0];
  EXPECT_EQ(line.level, log::Level::Error);
  EXPECT_EQ(line.Text("file"), "out");
  EXPECT_EQ(line.Text("error"), "read dir '" + blocked.string() + "': Not a directory");
  cancel();
  ASSERT_TRUE(
      agent::testing::WaitFor([&] { return !sink->WithMessage("cleaner stopped").empty(); }));
}

}  // namespace
}  // namespace agent::files
