#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/enums.h"
#include "domain/feed_indicator.h"
#include "transport/rest/options.h"
#include "transport/rest/page_limit.h"

namespace agent {

/// One feed of the platform's catalogue, with its child feeds.
struct FeedsTreeItem {
  std::string ID;
  std::optional<std::string> ParentID;
  std::string Name;
  std::optional<std::string> Description;
  std::vector<FeedsTreeItem> Feeds;

  friend bool operator==(const FeedsTreeItem&, const FeedsTreeItem&) = default;
};

/// The platform's feed catalogue ("/api/v2/feeds/tree").
struct FeedsTree {
  std::vector<FeedsTreeItem> Feeds;

  friend bool operator==(const FeedsTree&, const FeedsTree&) = default;
};

}  // namespace agent

namespace agent::rest {

/// The API label of the feeds API in logs, metrics and dump file names.
inline constexpr std::string_view kFeedsAPILabel = "feeds_api";

/// What every page request of the feeds API asks for, as texts; Init reads them into members
/// of the domain's enumerations.
struct FeedsQuery {
  /// Sub-path appended to the indicators path; absent is not the same as empty.
  std::optional<std::string> path;
  /// Indicator fields; "id" and "updated_at" are always asked for.
  std::vector<std::string> fields;
  /// Indicator types; none asks for all.
  std::vector<std::string> types;
  /// Kinds of change; none asks for all.
  std::vector<std::string> actions;
  /// Order by update time: "ASC" or "DESC", in any letter case.
  std::string direction = "ASC";
};

/// The request parameters prepared from the query.
struct GetFeedsRequest {
  /// Always holds "id" and "updated_at".
  std::vector<domain::FeedIndicatorField> Fields;
  std::vector<domain::IoCType> IoCTypes;
  std::vector<domain::FeedItemAction> Actions;
  domain::SortingDirection DirectionSort;
  /// Sub-path appended to the indicators path.
  std::optional<std::string> Path;
};

/// The platform's feeds API: pages of indicators after a cursor, and the feed catalogue.
class FeedsAPI {
 public:
  virtual ~FeedsAPI() = default;

  /// Prepares the request parameters from `query` and the client from `client`. Only the first
  /// call does anything; later calls succeed at once.
  virtual Status Init(const ClientOptions& client, const FeedsQuery& query) = 0;
  /// One page of at most `limit` indicators changed after `from` (microseconds since the epoch),
  /// in the order the platform sent them; a limit outside 1 to 1000 asks for 1000 (PageLimit).
  /// One undecodable indicator fails the whole page.
  virtual Result<std::vector<domain::FeedIndicator>> GetFeeds(const Context& ctx, std::int64_t from,
                                                              std::int64_t limit) = 0;
  virtual Result<FeedsTree> GetFeedsTree(const Context& ctx) = 0;
  /// The prepared parameters; absent before Init.
  virtual const std::optional<GetFeedsRequest>& Prepared() const = 0;
};

/// A feeds API that is not usable until its Init has run.
std::shared_ptr<FeedsAPI> NewFeedsAPI();

/// Largest answer body the platform's APIs may send; a longer one fails the request.
inline constexpr std::size_t kMaxPlatformBodyBytes = std::size_t{32} << 20;

}  // namespace agent::rest
