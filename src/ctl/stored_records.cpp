#include "ctl/stored_records.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "components/generators/replay/feeds_db_generator.h"
#include "service/feeds_service.h"

namespace agent::ctl {
namespace {

/// Up to `limit` indicators after `after`, page by page as the generator reads them.
Result<std::vector<domain::FeedIndicator>> ReadAfter(domain::FeedsRepo& feeds, std::int64_t after,
                                                     std::size_t limit) {
  std::vector<domain::FeedIndicator> read;
  domain::FeedPosition position = service::PositionOf(after);
  while (read.size() < limit) {
    AGENT_TRY_ASSIGN(auto page, feeds.Get(Context(), position));
    if (page.empty()) break;
    position = domain::FeedPosition{page.back().UpdatedAt, page.back().ID};
    const std::size_t take = std::min(page.size(), limit - read.size());
    std::move(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(take),
              std::back_inserter(read));
  }
  return read;
}

Result<std::vector<domain::FeedIndicator>> ReadNamed(domain::FeedsRepo& feeds,
                                                     const std::vector<domain::UUID>& ids) {
  AGENT_TRY_ASSIGN(auto read, feeds.Find(Context(), ids));
  std::vector<std::string> missing;
  for (const auto& id : ids) {
    const bool stored = std::any_of(read.begin(), read.end(),
                                    [&](const domain::FeedIndicator& f) { return f.ID == id; });
    if (!stored) missing.push_back(id.String());
  }
  if (!missing.empty()) {
    return Err(Errorf("no stored indicator {}", fmt::join(missing, ", ")));
  }
  return read;
}

}  // namespace

Result<std::vector<StoredRecord>> ReadStored(domain::FeedsRepo& feeds,
                                             const StoredSelection& selection) {
  AGENT_TRY_ASSIGN(const auto read, selection.ids.empty()
                                        ? ReadAfter(feeds, selection.after, selection.limit)
                                        : ReadNamed(feeds, selection.ids));
  // The generator's warnings about bodies it passes over are told in the preview instead.
  components::FeedRecords made = components::MakeRecords(read, log::Logger());
  std::vector<StoredRecord> out;
  out.reserve(read.size());
  std::size_t next_record = 0;
  std::size_t next_skipped = 0;
  for (const auto& feed : read) {
    StoredRecord& stored = out.emplace_back(StoredRecord{feed.ID, feed.UpdatedAt});
    if (next_record < made.ids.size() && made.ids[next_record] == feed.ID) {
      stored.record = std::move(made.records[next_record++]);
    } else {
      stored.skipped = made.skipped[next_skipped++].Message;
    }
  }
  return out;
}

}  // namespace agent::ctl
