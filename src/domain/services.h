#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/errors.h"
#include "domain/feed_indicator.h"
#include "domain/states.h"
#include "tools/context/context.h"

namespace agent::rest {
class FeedsAPI;
}  // namespace agent::rest

namespace agent::domain {

/// The one way from the feeds components to the feeds API client and the indicator and
/// feeds-state repositories. Errors of the collaborators come back unchanged.
class FeedsService {
 public:
  virtual ~FeedsService() = default;

  /// The feeds API client, for the feeds API generator to initialise.
  virtual std::shared_ptr<rest::FeedsAPI> GetAPI() const = 0;
  /// The feeds state; when the feed catalogue changed since the last check, everything stored
  /// is dropped and the state starts again from cursor 0 with the new catalogue hash.
  virtual Result<FeedsState> CheckState(const Context& ctx) = 0;
  virtual Status UpdateState(const Context& ctx, const FeedsState& state) = 0;
  /// One page of indicators from the platform after `from`.
  virtual Result<std::vector<FeedIndicator>> RequestFeeds(const Context& ctx,
                                                          std::int64_t from) = 0;
  virtual Status SaveFeeds(const Context& ctx, const std::vector<FeedIndicator>& feeds) = 0;
  /// At most 100 stored indicators after the cursor of target `name` (created at 0 on first use).
  virtual Result<std::vector<FeedIndicator>> GetFeeds(const Context& ctx,
                                                      std::string_view name) = 0;
  virtual Status UpdateSinkState(const Context& ctx, std::string_view name,
                                 std::int64_t from) = 0;
  /// At most one indicator whose oldest unsent failure for target `name` is due for a resend.
  virtual Result<std::vector<FeedIndicator>> GetFailedFeeds(const Context& ctx,
                                                            std::string_view name) = 0;
  /// Records one failure row per error for the target of `tmpl` (its `Name` and `Sent`), all
  /// stamped with the current time; fails with "state is nil" when `tmpl` is absent.
  virtual Status UpsertFailedFeeds(const Context& ctx, const std::vector<IndicatorError>& errors,
                                   const std::optional<SinkError>& tmpl) = 0;
};

}  // namespace agent::domain
