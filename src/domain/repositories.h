#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/feed_indicator.h"
#include "domain/states.h"

namespace agent::domain {

/// "record not found": a lookup matched no row. Repositories wrap it; callers find it with `Is`.
const Error& ErrRecordNotFound();

/// "database is locked": another connection held the database's lock for longer than the busy
/// timeout. Repositories wrap it; callers find it with `Is`.
const Error& ErrDatabaseLocked();

/// "indicator store was reset": a cursor or failure write made for indicators read before the
/// indicator tables were dropped; nothing was written.
const Error& ErrStoreReset();

/// Which incarnation of the indicator tables a read saw; every Drop starts a new one.
struct StoreGeneration {
  std::uint64_t value = 0;
  friend bool operator==(StoreGeneration, StoreGeneration) = default;
};

/// A place in the order stored indicators are replayed in: by update time, then by id.
struct FeedPosition {
  std::int64_t UpdatedAt = 0;
  /// The last id passed at `UpdatedAt`; none when every indicator of that time was passed.
  std::optional<UUID> ID;

  friend bool operator==(const FeedPosition&, const FeedPosition&) = default;
};

/// Stored indicators, delivery cursors and failed deliveries. Safe for concurrent use; every
/// operation runs under a 30-second limit derived from `ctx`.
///
/// A cursor or a failure row written for indicators read before a Drop would land in the fresh
/// tables and point at indicators that are gone: writes of cursors and failures name the
/// generation of the tables they were read from, and are refused with ErrStoreReset, under the
/// same lock as Drop, when a Drop came in between.
class FeedsRepo {
 public:
  virtual ~FeedsRepo() = default;

  /// Upserts indicators: a stored indicator keeps its type, value and zone and takes the new body
  /// and update time. More than one batch of rows is written all or nothing.
  virtual Status Save(const Context& ctx, const std::vector<FeedIndicator>& feeds) = 0;
  /// At most 100 indicators after `after` in the order of update time, then id; `Type`, `Value`
  /// and `Zone` are left empty.
  virtual Result<std::vector<FeedIndicator>> Get(const Context& ctx, const FeedPosition& after) = 0;
  /// At most 100 indicators updated strictly after `from`, in the same order.
  Result<std::vector<FeedIndicator>> Get(const Context& ctx, std::int64_t from) {
    return Get(ctx, FeedPosition{from, std::nullopt});
  }
  /// The stored indicators among `ids`, in the order of update time, then id; ids that are not
  /// stored are left out. `Type`, `Value` and `Zone` are left empty, as by Get.
  virtual Result<std::vector<FeedIndicator>> Find(const Context& ctx,
                                                  const std::vector<UUID>& ids) = 0;
  /// Writes the cursor row of `name` at 0 and returns it.
  virtual Result<SinkState> CreateState(const Context& ctx, std::string_view name) = 0;
  /// The cursor row of `name`, created at 0 on first use.
  virtual Result<SinkState> GetState(const Context& ctx, std::string_view name) = 0;
  /// Writes the cursor row of `name`, unless the tables were dropped since `read_in`.
  virtual Status UpdateState(const Context& ctx, std::string_view name, std::int64_t from,
                             StoreGeneration read_in) = 0;
  Status UpdateState(const Context& ctx, std::string_view name, std::int64_t from) {
    return UpdateState(ctx, name, from, Generation());
  }
  /// Moves the cursor of `name` from `expected` to `from` and says whether it did: a cursor that
  /// another writer moved meanwhile (an operator's replay) stays where that writer put it.
  /// Nothing is written when the tables were dropped since `read_in` (ErrStoreReset).
  virtual Result<bool> AdvanceState(const Context& ctx, std::string_view name,
                                    std::int64_t expected, std::int64_t from,
                                    StoreGeneration read_in) = 0;
  /// At most one indicator: the one whose oldest unsent failure for `name` is at least five
  /// minutes old. Failures of indicators that are no longer stored are passed over.
  virtual Result<std::vector<FeedIndicator>> GetFailed(const Context& ctx,
                                                       std::string_view name) = 0;
  /// Records failures; an existing (indicator, target) row takes the new sent flag, date and
  /// text. Nothing is written when the tables were dropped since `read_in`.
  virtual Status UpsertFailed(const Context& ctx, const std::vector<SinkError>& errors,
                              StoreGeneration read_in) = 0;
  Status UpsertFailed(const Context& ctx, const std::vector<SinkError>& errors) {
    return UpsertFailed(ctx, errors, Generation());
  }
  /// Drops indicators, cursors and failures and creates the empty tables again.
  virtual Status Drop(const Context& ctx) = 0;
  /// The generation of the tables now. Read it before reading what a later cursor or failure
  /// write depends on.
  virtual StoreGeneration Generation() const = 0;
};

/// The single download state of the feeds API generator.
class FeedsStateRepo {
 public:
  virtual ~FeedsStateRepo() = default;

  /// Writes the zero state as row 1 and returns it.
  virtual Result<FeedsState> Create(const Context& ctx) = 0;
  /// Row 1, created first when missing.
  virtual Result<FeedsState> Get(const Context& ctx) = 0;
  /// Writes `state` (the zero state when absent) as row 1, whatever its `ID`.
  virtual Status Save(const Context& ctx, std::optional<FeedsState> state) = 0;
};

/// The single download state of the domains API generator.
class DomainsStateRepo {
 public:
  virtual ~DomainsStateRepo() = default;

  virtual Result<DomainsState> Create(const Context& ctx) = 0;
  virtual Result<DomainsState> Get(const Context& ctx) = 0;
  virtual Status Save(const Context& ctx, std::optional<DomainsState> state) = 0;
};

}  // namespace agent::domain
