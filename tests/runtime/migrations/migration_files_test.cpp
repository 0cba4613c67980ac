/*
 * Checks how a directory of migrations becomes an ordered list, and which directories are refused.
 * Each test fills a temporary directory, lists it and compares either the versions and names or
 * the exact error text. Reading a file is a separate step that takes an entry of the list.
 */
#include "runtime/migrations/migration_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace agent::runtime {
namespace {

using agent::testing::TempDir;

// Joins version and file name, so one comparison covers both the parsed number and the order:
// version 1 of 0001_first.up.sql becomes "1 0001_first.up.sql".
std::vector<std::string> Names(const std::vector<MigrationFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(std::to_string(file.version) + " " + file.name);
  return names;
}

TEST(MigrationFiles, AreTheUpFilesInNumericVersionOrder) {
  TempDir dir;
  // As text, "10_later" sorts before "2_second"; only comparing the parsed numbers puts 2 ahead of
  // 10.
  for (const char* name :
       {"10_later.up.sql", "2_second.up.sql", "0001_first.up.sql", "2_second.down.sql", "README.md",
        "notes.sql", "20240131120000_x.up.sql"}) {
    dir.Write(name, "SELECT 1");
  }
  // The name fits the pattern, so only a check of the entry's type keeps version 3 out of the
  // list.
  std::filesystem::create_directories(dir.path() / "3_a_directory.up.sql");

  auto files = ListMigrationFiles(dir.path());
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(Names(*files), (std::vector<std::string>{"1 0001_first.up.sql", "2 2_second.up.sql",
                                                     "10 10_later.up.sql",
                                                     "20240131120000 20240131120000_x.up.sql"}));
  EXPECT_EQ(files->front().path, dir.path() / "0001_first.up.sql");
  EXPECT_EQ(ReadMigrationFile(files->front()).value_or("?"), "SELECT 1");
}

TEST(MigrationFiles, RefuseWhatWouldOtherwiseNeverRun) {
  struct Case {
    std::vector<std::string> files;
    std::string want;
  };
  // The twenty nines exceed 18446744073709551615, the largest unsigned 64-bit value, so they count
  // as a bad name. In the last case 1 and 001 both parse to 1, and the message names 001_b first
  // although it was written second.
  const std::vector<Case> cases = {
      {{"init.up.sql"}, "migration file 'init.up.sql' is not named <version>_<title>.up.sql"},
      {{"v1_init.up.sql"}, "migration file 'v1_init.up.sql' is not named <version>_<title>.up.sql"},
      {{"_init.up.sql"}, "migration file '_init.up.sql' is not named <version>_<title>.up.sql"},
      {{"99999999999999999999_huge.up.sql"},
       "migration file '99999999999999999999_huge.up.sql' is not named <version>_<title>.up.sql"},
      {{"1_a.up.sql", "001_b.up.sql"},
       "migration files '001_b.up.sql' and '1_a.up.sql' share version 1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.files) dir.Write(name, "SELECT 1");
    auto files = ListMigrationFiles(dir.path());
    ASSERT_FALSE(files) << c.want;
    EXPECT_EQ(files.error().message(), c.want);
  }
}

TEST(MigrationFiles, AMissingDirectoryOrAFileIsNoDirectoryOfMigrations) {
  TempDir dir;
  auto missing = ListMigrationFiles(dir.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read migrations directory '" +
                                           (dir.path() / "absent").string() +
                                           "': No such file or directory");
  auto file = ListMigrationFiles(dir.Write("1_a.up.sql", ""));
  ASSERT_FALSE(file);
  EXPECT_EQ(
      file.error().message(),
      "read migrations directory '" + (dir.path() / "1_a.up.sql").string() + "': Not a directory");
}

}  // namespace
}  // namespace agent::runtime
