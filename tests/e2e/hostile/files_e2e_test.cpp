// Output files: the cleaner and the file the CSV sink is writing.

#include <sys/stat.h>

#include "hostile_fixture.h"

namespace agent::testing {
namespace {

/// Sets the modification time of `path` `days` days back.
void Backdate(const fs::path& path, int days) {
  const auto then = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  const timespec when{std::chrono::system_clock::to_time_t(then), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// With the default settings (rolling, no line or idle limit, seven days) a quiet week makes the
// one open file old enough to clean; deleting it would send every later row into a file that no
// longer has a name.
TEST_F(HostileE2E, TheCleanerLeavesTheFileTheSinkHasOpen) {
  StartSandbox(100);
  StartAgent(
      {.csv_file = R"(name = "indicators"; mode = "rolling"; maxAge = 7; cleanInterval = 1.s)"});
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp() && Delivered().size() == 100; }))
      << agent_->Stderr();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(Artifacts())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1U);
  const fs::path open = files[0];
  Backdate(open, 8);
  // A closed file of the same sink, as old: the cleaner's next pass deletes it, which shows that
  // the pass has run.
  const fs::path closed = Artifacts() / "indicators_200101_000000.000000.csv";
  WriteFile(closed, "id,updated_at\n");
  Backdate(closed, 9);
  ASSERT_TRUE(WaitWhileRunning([&] { return !fs::exists(closed); })) << agent_->Stdout();

  EXPECT_TRUE(fs::exists(open)) << "the file being written was deleted";
  Control("POST", "/_control/indicators", R"({"count": 50})");
  ASSERT_TRUE(WaitWhileRunning([&] { return Delivered().size() == 150; }))
      << "rows went into a deleted file";
  StopAgent();
}

}  // namespace
}  // namespace agent::testing
