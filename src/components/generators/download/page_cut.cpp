#include "components/generators/download/page_cut.h"

#include <fmt/format.h>

#include <algorithm>

#include "domain/enums.h"
#include "transport/rest/page_limit.h"

namespace agent::components {

Paging PagingOf(const config::Pagination& pagination) {
  const auto direction = domain::NewSortingDirection(pagination.direction);
  return Paging{.limit = rest::PageLimit(pagination.limit),
                .max_limit = rest::kMaxPageLimit,
                .ascending = !direction || *direction == "ASC"};
}

namespace {

/// Where the page ends and where the cursor goes; CutPage adds the time for undated items.
Result<PageCut> Cut(std::span<const std::int64_t> times, std::int64_t from, const Paging& paging) {
  std::size_t last = times.size();
  for (std::size_t i = times.size(); i-- > 0;) {
    if (times[i] > 0) {
      last = i;
      break;
    }
  }
  const bool full = static_cast<std::int64_t>(times.size()) >= paging.limit;
  if (last == times.size()) {
    // Nothing to move the cursor to: the items are handed on and the cursor stays. Only a full
    // page hides more behind it.
    if (full) {
      return Err(Errorf("a page of {} items without any update time cannot move the cursor",
                        times.size()));
    }
    return PageCut{.keep = times.size(), .cursor = from};
  }
  const std::int64_t newest = times[last];
  if (paging.ascending && newest <= from) {
    return Err(Errorf("a page after {} ends at {}: the cursor cannot move", from, newest));
  }
  if (!paging.ascending || !full) return PageCut{.keep = times.size(), .cursor = newest};

  // The trailing run: back from the end over items of the newest time and items without one.
  std::size_t start = times.size();
  std::size_t run_length = 0;
  while (start > 0 && (times[start - 1] == newest || times[start - 1] <= 0)) {
    --start;
    if (times[start] == newest) ++run_length;
  }
  // With an earlier time in the page (strictly after `from`, as the page is), the next page can
  // start at the run.
  if (start > 0 && newest - 1 > from) return PageCut{.keep = start, .cursor = newest - 1};
  if (paging.limit < paging.max_limit) return PageCut{.ask_wider = true};
  return PageCut{.keep = times.size(),
                 .cursor = newest,
                 .run_overflows = true,
                 .run_time = newest,
                 .run_length = run_length};
}

}  // namespace

Result<PageCut> CutPage(std::span<const std::int64_t> times, std::int64_t from,
                        const Paging& paging) {
  AGENT_TRY_ASSIGN(PageCut cut, Cut(times, from, paging));
  if (cut.ask_wider) return cut;
  cut.undated = from + 1;
  for (std::size_t i = 0; i < cut.keep; ++i) cut.undated = std::max(cut.undated, times[i]);
  return cut;
}

}  // namespace agent::components
