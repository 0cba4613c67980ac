#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "config/shared_records.h"

namespace agent::components {

/// How a platform pages, as the download asked for it.
struct Paging {
  /// The page size asked for.
  std::int64_t limit = 1000;
  /// The largest page size the platform accepts.
  std::int64_t max_limit = 1000;
  /// Oldest first: the next page is what lies strictly after the cursor.
  bool ascending = true;
};

/// How the download pages with `pagination`: the page size the platform serves for its limit
/// (1 to 1000, otherwise 1000), the platform's largest page, and the order asked for.
Paging PagingOf(const config::Pagination& pagination);

/// What to do with a page before the next one is asked for.
struct PageCut {
  /// Hand on the first `keep` items of the page, and every item without a time after them: the
  /// next page starts at the trailing run's time, and such an item may lie before it.
  std::size_t keep = 0;
  /// Then move the cursor here.
  std::int64_t cursor = 0;
  /// Instead of either: ask again from the same cursor with the largest page.
  bool ask_wider = false;
  /// The page is one run of `run_time` that fills the largest page: whatever of that time lies
  /// beyond it cannot be asked for, and is missed.
  bool run_overflows = false;
  std::int64_t run_time = 0;
  /// Items of `run_time` in the page.
  std::size_t run_length = 0;
  /// The time to store the items without one at: the newest time kept, or just after
  /// `from` when none is kept. A replay reads "after its cursor", so an item stored at 0 would
  /// lie behind every cursor that has moved and never be replayed; at this time it is stored
  /// with, or after, everything a cursor may have passed.
  std::int64_t undated = 0;
};

/// Where a page of items with update times `times` (in page order, 0 for an item without a
/// time), asked for after `from`, ends for the download.
///
/// The platform answers only "strictly after a time", so a full page that ends inside a run of
/// equal times would lose the rest of the run: oldest first, such a page is handed on without
/// its trailing run and the cursor stops just before the run's time, so that the next page
/// starts with the whole run. A page that is one run is asked for again with the largest page;
/// if that is one run too, nothing more can be done: it is handed on and `run_overflows` says
/// what may be missed. An item without a time never becomes the cursor: a short page of such
/// items only is handed on with the cursor left at `from`, while a full one is an error, as
/// asking again would return it again and what lies behind it cannot be reached. `undated`
/// says where items without a time are stored.
Result<PageCut> CutPage(std::span<const std::int64_t> times, std::int64_t from,
                        const Paging& paging);

}  // namespace agent::components
