#include "components/generators/download/page_cut.h"

#include <gtest/gtest.h>

#include <vector>

namespace agent::components {
namespace {

// Where a page ends decides what the next request "strictly after the cursor" can still see.
TEST(CutPage, APageEndsWhereTheNextRequestLosesNothing) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::int64_t from;
    Paging paging;
    PageCut want;
  };
  const Paging four{.limit = 4, .max_limit = 8};
  const Paging eight{.limit = 8, .max_limit = 8};
  const Case cases[] = {
      {"a short page is the end of what there is",
       {5, 6, 6},
       0,
       four,
       {.keep = 3, .cursor = 6, .undated = 6}},
      // More of its last time may follow a full page, even when the page shows only one.
      {"a full page leaves its last time for the next page",
       {5, 6, 7, 8},
       0,
       four,
       {.keep = 3, .cursor = 7, .undated = 7}},
      {"a full page ending inside a run leaves the run for the next page",
       {5, 6, 7, 7},
       0,
       four,
       {.keep = 2, .cursor = 6, .undated = 6}},
      {"the cursor stops just before the run's time",
       {5, 9, 9, 9},
       0,
       four,
       {.keep = 1, .cursor = 8, .undated = 5}},
      {"a page that is one run is asked for again with the largest page",
       {7, 7, 7, 7},
       0,
       four,
       {.ask_wider = true}},
      {"one run filling the largest page may lose the rest of it",
       {7, 7, 7, 7, 7, 7, 7, 7},
       3,
       eight,
       {.keep = 8,
        .cursor = 7,
        .run_overflows = true,
        .run_time = 7,
        .run_length = 8,
        .undated = 7}},
      // Stored at 0 it would lie behind every replay cursor that has moved.
      {"an item without a time never becomes the cursor; it is stored at the newest time kept",
       {5, 6, 0},
       0,
       four,
       {.keep = 3, .cursor = 6, .undated = 6}},
      {"a trailing run waits for the next page; the items without a time in it go with this one",
       {5, 0, 6, 0, 6, 0},
       0,
       Paging{.limit = 6, .max_limit = 8},
       {.keep = 1, .cursor = 5, .undated = 5}},
      {"a short page without any time is handed on, stored just after the cursor that stays",
       {0, 0},
       6,
       four,
       {.keep = 2, .cursor = 6, .undated = 7}},
      {"descending pages keep their last time as the cursor",
       {9, 8, 8, 8},
       0,
       Paging{.limit = 4, .max_limit = 8, .ascending = false},
       {.keep = 4, .cursor = 8, .undated = 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<PageCut> cut = CutPage(c.times, c.from, c.paging);
    ASSERT_TRUE(cut) << cut.error().message();
    EXPECT_EQ(cut->keep, c.want.keep);
    EXPECT_EQ(cut->cursor, c.want.cursor);
    EXPECT_EQ(cut->ask_wider, c.want.ask_wider);
    EXPECT_EQ(cut->run_overflows, c.want.run_overflows);
    EXPECT_EQ(cut->run_time, c.want.run_time);
    EXPECT_EQ(cut->run_length, c.want.run_length);
    EXPECT_EQ(cut->undated, c.want.undated);
  }
}

// Asking again after a cursor that did not move returns the same page: a loop without end, and
// nothing behind a full page could be reached.
TEST(CutPage, APageThatCannotMoveTheCursorIsAnError) {
  EXPECT_FALSE(CutPage(std::vector<std::int64_t>{0, 0, 0, 0}, 0, Paging{.limit = 4}));
  EXPECT_FALSE(CutPage(std::vector<std::int64_t>{3, 4}, 4, Paging{.limit = 4}));
  // Descending, the cursor moves down: no such check.
  EXPECT_TRUE(CutPage(std::vector<std::int64_t>{3, 2}, 4, Paging{.limit = 4, .ascending = false}));
}

}  // namespace
}  // namespace agent::components
