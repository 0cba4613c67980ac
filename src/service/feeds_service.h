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

/// The place of a target's cursor in the replay order: after every indicator of its time. The
/// first cursor, 0, is before everything, also before indicators without an update time (whose
/// time counts as 0).
domain::FeedPosition PositionOf(std::int64_t cursor);

/// The one object through which the feeds generators and the feeds DB sink reach the feeds API,
/// the stored indicators and the download state. Holds no state of its own.
class FeedsService {
 public:
  virtual ~FeedsService() = default;

  /// Reads the download state and the feed catalogue; when the catalogue's hash differs from the
  /// stored one, drops every stored indicator, cursor and failure and resets the cursor to 0.
  virtual StateCheck CheckState(const Context& ctx) = 0;
  /// The download state as stored (created when missing), without any check.
  virtual Result<domain::FeedsState> GetState(const Context& ctx) = 0;
  virtual Status UpdateState(const Context& ctx, const domain::FeedsState& state) = 0;
  /// One page of at most `limit` indicators from the platform after `from`.
  virtual Result<std::vector<domain::FeedIndicator>> RequestFeeds(const Context& ctx,
                                                                  std::int64_t from,
                                                                  std::int64_t limit) = 0;
  /// Upserts indicators into the store.
  virtual Status SaveFeeds(const Context& ctx, const std::vector<domain::FeedIndicator>& feeds) = 0;
  /// The cursor of target `name`, created at 0 on first use.
  virtual Result<domain::SinkState> GetSinkState(const Context& ctx, std::string_view name) = 0;
  /// The stored indicators after `after` in the replay order.
  virtual Result<std::vector<domain::FeedIndicator>> GetFeedsAfter(
      const Context& ctx, const domain::FeedPosition& after) = 0;
  /// Moves the cursor of `name`, unless the store was reset since `read_in` (ErrStoreReset).
  virtual Status UpdateSinkState(const Context& ctx, std::string_view name, std::int64_t from,
                                 domain::StoreGeneration read_in) = 0;
  /// Moves the cursor of target `name` from `expected` to `from`, unless another writer moved it
  /// meanwhile (false) or the store was reset since `read_in` (ErrStoreReset).
  virtual Result<bool> AdvanceSinkState(const Context& ctx, std::string_view name,
                                        std::int64_t expected, std::int64_t from,
                                        domain::StoreGeneration read_in) = 0;
  virtual Result<std::vector<domain::FeedIndicator>> GetFailedFeeds(const Context& ctx,
                                                                    std::string_view name) = 0;
  /// Records one failure row per error for the target of `tmpl`, all dated now; "state is nil"
  /// without a template; nothing (ErrStoreReset) when the store was reset since `read_in`.
  virtual Status UpsertFailedFeeds(const Context& ctx,
                                   const std::vector<domain::IndicatorError>& errors,
                                   const std::optional<domain::SinkError>& tmpl,
                                   domain::StoreGeneration read_in) = 0;
  Status UpsertFailedFeeds(const Context& ctx, const std::vector<domain::IndicatorError>& errors,
                           const std::optional<domain::SinkError>& tmpl) {
    return UpsertFailedFeeds(ctx, errors, tmpl, Generation());
  }
  /// The generation of the stored indicators now; read it before reading anything a later
  /// cursor or failure write depends on.
  virtual domain::StoreGeneration Generation() const = 0;
};

/// How a feeds service reaches the feeds API: the server and what every page asks for.
struct FeedsAPIOptions {
  rest::ClientOptions client;
  rest::FeedsQuery query;
};

/// A service over the store and the download state that downloads from the feeds API as `api`
/// says, with a client of its own; fails as the client's Init does. Sends nothing.
Result<std::shared_ptr<FeedsService>> NewFeedsService(
    const FeedsAPIOptions& api, std::shared_ptr<domain::FeedsRepo> feeds,
    std::shared_ptr<domain::FeedsStateRepo> state);

/// A service over the store and the download state alone, for the nodes that never ask the
/// platform: CheckState and RequestFeeds fail with "api not initialized".
std::shared_ptr<FeedsService> NewFeedsService(std::shared_ptr<domain::FeedsRepo> feeds,
                                              std::shared_ptr<domain::FeedsStateRepo> state);

/// The catalogue hash: a structural hash in which the order of feeds does not count and absent
/// members count as empty, shifted right by one bit so that it is never negative as a signed
/// 64-bit number.
std::uint64_t CatalogueHash(const FeedsTree& tree);

/// "state is nil": UpsertFailedFeeds without a template.
const Error& ErrNilState();

}  // namespace agent::service
