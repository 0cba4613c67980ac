#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/errors.h"
#include "domain/repositories.h"
#include "transport/rest/feeds_api.h"

namespace agent::service {

/// What CheckState found: the state as read (absent when reading it failed) and, when the check
/// failed, the error. A state and an error together mean the state was read but a later step
/// failed.
struct StateCheck {
  std::optional<domain::FeedsState> state;
  std::optional<Error> error;
};

/// Stored indicators read after a target's cursor, with the cursor they were read after.
struct StoredPage {
  std::int64_t From = 0;
  std::vector<domain::FeedIndicator> Feeds;
};

/// The one object through which the feeds generators and the feeds DB sink reach the feeds API,
/// the stored indicators and the download state. Holds no state of its own.
class FeedsService {
 public:
  virtual ~FeedsService() = default;

  /// The feeds API client, for the feeds API generator to initialise.
  virtual rest::FeedsAPI& GetAPI() = 0;
  /// Reads the download state and the feed catalogue; when the catalogue's hash differs from the
  /// stored one, drops every stored indicator, cursor and failure and resets the cursor to 0.
  virtual StateCheck CheckState(const Context& ctx) = 0;
  /// The download state as stored (created when missing), without any check.
  virtual Result<domain::FeedsState> GetState(const Context& ctx) = 0;
  virtual Status UpdateState(const Context& ctx, const domain::FeedsState& state) = 0;
  /// One page from the platform after `from`.
  virtual Result<std::vector<domain::FeedIndicator>> RequestFeeds(const Context& ctx,
                                                                  std::int64_t from) = 0;
  /// Upserts indicators into the store.
  virtual Status SaveFeeds(const Context& ctx, const std::vector<domain::FeedIndicator>& feeds) = 0;
  /// The stored indicators after the cursor of target `name`.
  virtual Result<StoredPage> GetFeeds(const Context& ctx, std::string_view name) = 0;
  virtual Status UpdateSinkState(const Context& ctx, std::string_view name, std::int64_t from) = 0;
  /// Moves the cursor of target `name` from `expected` to `from`, unless another writer moved it
  /// meanwhile; says whether it moved.
  virtual Result<bool> AdvanceSinkState(const Context& ctx, std::string_view name,
                                        std::int64_t expected, std::int64_t from) = 0;
  virtual Result<std::vector<domain::FeedIndicator>> GetFailedFeeds(const Context& ctx,
                                                                    std::string_view name) = 0;
  /// Records one failure row per error for the target of `tmpl`, all dated now; "state is nil"
  /// without a template.
  virtual Status UpsertFailedFeeds(const Context& ctx,
                                   const std::vector<domain::IndicatorError>& errors,
                                   const std::optional<domain::SinkError>& tmpl) = 0;
};

std::shared_ptr<FeedsService> NewFeedsService(std::shared_ptr<rest::FeedsAPI> api,
                                              std::shared_ptr<domain::FeedsRepo> feeds,
                                              std::shared_ptr<domain::FeedsStateRepo> state);

/// The catalogue hash: a structural hash in which the order of feeds does not count and absent
/// members count as empty, shifted right by one bit so that it is never negative as a signed
/// 64-bit number.
std::uint64_t CatalogueHash(const FeedsTree& tree);

/// "state is nil": UpsertFailedFeeds without a template.
const Error& ErrNilState();

}  // namespace agent::service
