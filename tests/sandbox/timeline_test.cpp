#include "sandbox/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace agent::sandbox {
namespace {

// Runs of equal times of length 1, 3, 1, 2, 5 and 1: a page boundary falls inside most of them
// for most page sizes.
const std::vector<std::int64_t> kTimes = {10, 20, 20, 20, 30, 40, 40, 50, 50, 50, 50, 50, 60};

Timeline Build(const std::vector<std::int64_t>& times) {
  Timeline timeline;
  for (std::int64_t t : times) timeline.Append(t);
  return timeline;
}

// Walks the timeline the way a client does: the cursor becomes the time of the page's last
// item, and the walk ends at the first empty page.
template <class Accept>
std::vector<std::uint32_t> WalkAll(const Timeline& timeline, Direction direction, std::size_t limit,
                                   const Accept& accept, std::size_t* largest_page = nullptr) {
  std::vector<std::uint32_t> seen;
  std::int64_t cursor = 0;
  for (int guard = 0; guard < 10'000; ++guard) {
    const auto page = timeline.Page(BoundAfterCursor(direction, cursor), direction, limit, accept);
    if (page.empty()) return seen;
    if (largest_page) *largest_page = std::max(*largest_page, page.size());
    seen.insert(seen.end(), page.begin(), page.end());
    cursor = timeline.TimeOf(page.back());
  }
  ADD_FAILURE() << "the walk did not end";
  return seen;
}

const auto kAll = [](std::uint32_t) { return true; };

TEST(TimelineTest, WalkingAfterTheCursorVisitsEveryItemOnceInTimeOrder) {
  const Timeline timeline = Build(kTimes);
  for (const Direction direction : {Direction::kAsc, Direction::kDesc}) {
    for (std::size_t limit = 1; limit <= kTimes.size() + 1; ++limit) {
      SCOPED_TRACE(testing::Message()
                   << "limit " << limit << " desc " << (direction == Direction::kDesc));
      std::size_t largest = 0;
      const auto seen = WalkAll(timeline, direction, limit, kAll, &largest);
      ASSERT_EQ(seen.size(), kTimes.size());
      EXPECT_EQ(std::set<std::uint32_t>(seen.begin(), seen.end()).size(), kTimes.size());
      for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto before = timeline.TimeOf(seen[i - 1]);
        const auto after = timeline.TimeOf(seen[i]);
        EXPECT_TRUE(direction == Direction::kAsc ? before <= after : before >= after);
      }
      // A page only outgrows its limit to hold a run longer than the limit (the run of five).
      EXPECT_LE(largest, std::max<std::size_t>(limit, 5));
    }
  }
}

TEST(TimelineTest, PagesEndOnRunBoundaries) {
  const Timeline timeline = Build(kTimes);
  struct Case {
    std::optional<std::int64_t> bound;
    Direction direction;
    std::size_t limit;
    std::vector<std::uint32_t> page;
  };
  const Case cases[] = {
      {std::nullopt, Direction::kAsc, 3, {0}},           // 20,20 would split the run of three
      {std::nullopt, Direction::kAsc, 4, {0, 1, 2, 3}},  // the run fits exactly
      {40, Direction::kAsc, 2, {7, 8, 9, 10, 11}},       // a run longer than the page comes whole
      {40, Direction::kAsc, 6, {7, 8, 9, 10, 11, 12}},
      {20, Direction::kAsc, 1, {4}},  // strictly after the bound
      {std::nullopt, Direction::kDesc, 2, {12}},
      {50, Direction::kDesc, 3, {6, 5, 4}},  // strictly before the bound, newest first
      {15, Direction::kDesc, 5, {0}},
      {10, Direction::kDesc, 5, {}},
      {60, Direction::kAsc, 5, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> page = timeline.Page(c.bound, c.direction, c.limit, kAll);
    // Items of one time may come in any order; compare as sets within runs by sorting runs.
    if (c.direction == Direction::kAsc) std::sort(page.begin(), page.end());
    EXPECT_EQ(page, c.page) << "bound " << c.bound.value_or(-1) << " limit " << c.limit;
  }
}

TEST(TimelineTest, FilteredWalkVisitsExactlyTheAcceptedItems) {
  const Timeline timeline = Build(kTimes);
  const auto odd = [](std::uint32_t index) { return index % 2 == 1; };
  for (const Direction direction : {Direction::kAsc, Direction::kDesc}) {
    for (std::size_t limit : {1, 2, 3}) {
      auto seen = WalkAll(timeline, direction, limit, odd);
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3, 5, 7, 9, 11})) << "limit " << limit;
    }
  }
}

TEST(TimelineTest, MovedItemsLeaveTheirPlaceAndAppearAtTheirNewTime) {
  Timeline timeline = Build(kTimes);
  const std::uint32_t moved[] = {1, 8};
  timeline.Move(moved, 70);
  EXPECT_EQ(timeline.TimeOf(1), 70);
  EXPECT_EQ(timeline.Latest(), 70);
  auto after = timeline.Page(std::int64_t{60}, Direction::kAsc, 10, kAll);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::uint32_t>{1, 8}));
  // Still every item exactly once.
  EXPECT_EQ(WalkAll(timeline, Direction::kAsc, 2, kAll).size(), kTimes.size());

  const std::uint32_t back[] = {12};
  timeline.Move(back, 15);  // an earlier time moves the item into the middle
  const auto page = timeline.Page(std::int64_t{10}, Direction::kAsc, 1, kAll);
  EXPECT_EQ(page, (std::vector<std::uint32_t>{12}));
}

}  // namespace
}  // namespace agent::sandbox
