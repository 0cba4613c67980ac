#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "sandbox/catalogue.h"
#include "sandbox/quirks.h"
#include "sandbox/timeline.h"
#include "sandbox/vocabulary.h"

namespace agent::sandbox {

/// One page request of the feeds API, already validated.
struct FeedsQuery {
  FieldSet fields;    // none set: every field
  TypeSet types;      // none set: every type
  ActionSet actions;  // none set: every action
  Direction direction = Direction::kAsc;
  std::optional<std::int64_t> bound;  // microseconds since the epoch; none: from the start
  std::size_t limit = 1000;
};

/// The platform's indicators. Per indicator only its update time, creation time, type and last
/// action are kept (about 26 bytes), plus the fields changed through the control endpoint; every
/// object is generated from (seed, index) when a page is written.
class IndicatorStore {
 public:
  IndicatorStore(std::uint64_t seed, std::uint32_t count, std::vector<FeedRef> feeds);

  std::size_t size() const { return types_.size(); }
  std::int64_t Latest() const { return timeline_.Latest(); }

  /// The page as a JSON array, written with `quirks`.
  std::string Page(const FeedsQuery& query, const Quirks& quirks = {}) const;
  /// The whole object of one indicator.
  std::string Object(std::uint32_t index) const;
  std::string Id(std::uint32_t index) const;
  /// The index of the indicator with this id, if it is one of ours.
  std::optional<std::uint32_t> Find(std::string_view id) const;

  /// A new indicator (action CREATE) created and updated at `time`, with generated fields except
  /// those in `fields` (checked with CheckFields); returns its index.
  std::uint32_t Add(json::Map fields, std::int64_t time);
  /// Marks indicators as changed at `time` (action UPDATE), replacing the fields given.
  void Change(std::span<const std::uint32_t> indices, const json::Map& fields, std::int64_t time);
  /// Marks indicators as deleted at `time` (action DELETE); the platform keeps reporting them so
  /// that clients learn of the deletion.
  void Delete(std::span<const std::uint32_t> indices, std::int64_t time);

  /// Fields a client may set: the projectable ones except id and the three times, with a known
  /// "type".
  static Status CheckFields(const json::Map& fields);

 private:
  void SetFields(std::uint32_t index, const json::Map& fields);
  void Mark(std::span<const std::uint32_t> indices, Action action, std::int64_t time);

  std::uint64_t seed_ = 0;
  std::vector<FeedRef> feeds_;
  Timeline timeline_;
  std::vector<IocType> types_;
  std::vector<Action> actions_;
  std::vector<std::int64_t> created_;
  std::unordered_map<std::uint32_t, json::Map> overrides_;
};

}  // namespace agent::sandbox
