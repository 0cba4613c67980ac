#include "ctl/stored_records.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "components/generators/replay/feeds_db_generator.h"
#include "service/feeds_service.h"

namespace agent::ctl {
namespace {

/// The named indicators, or the error that names those not stored.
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

/// Makes the records of `read` as the generator does and hands each indicator to `each`, with the
/// reason when its body is passed over.
void HandOn(const std::vector<domain::FeedIndicator>& read,
            const std::function<void(const StoredRecord&)>& each) {
  // The generator's warnings about the bodies it passes over are told by the preview instead.
  components::FeedRecords made = components::MakeRecords(read, log::Logger());
  std::size_t next_record = 0;
  std::size_t next_skipped = 0;
  for (const auto& feed : read) {
    StoredRecord stored{feed.ID, feed.UpdatedAt};
    if (next_record < made.ids.size() && made.ids[next_record] == feed.ID) {
      stored.record = std::move(made.records[next_record++]);
    } else {
      stored.skipped = made.skipped[next_skipped++].Message;
    }
    each(stored);
  }
}

}  // namespace

Status ReadStored(domain::FeedsRepo& feeds, const StoredSelection& selection,
                  const std::function<void(const StoredRecord&)>& each) {
  if (!selection.ids.empty()) {
    AGENT_TRY_ASSIGN(const auto read, ReadNamed(feeds, selection.ids));
    HandOn(read, each);
    return {};
  }
  std::size_t left = selection.limit;
  domain::FeedPosition position = service::PositionOf(selection.after);
  while (left > 0) {
    AGENT_TRY_ASSIGN(auto page, feeds.Get(Context(), position));
    if (page.empty()) break;
    position = domain::FeedPosition{page.back().UpdatedAt, page.back().ID};
    if (page.size() > left) page.resize(left);
    left -= page.size();
    HandOn(page, each);
  }
  return {};
}

}  // namespace agent::ctl
