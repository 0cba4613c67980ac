/*
 * Keeps the indicators as parallel arrays of type, action and creation time, indexed like the
 * timeline that holds their update times, and renders them to JSON on request. The constructor
 * fills the arrays from hashes of the seed; Add appends to all of them, while Change and Delete
 * set the action and move the indicators to a new time. Page asks the timeline for matching
 * indexes and passes a view of each to AppendIndicator. CheckFields must accept a field map before
 * it goes to Add or Change, which do not check it again.
 */
#include "sandbox/indicators.h"

#include "sandbox/indicator_json.h"
#include "sandbox/synthetic.h"

namespace agent::sandbox {
namespace {

constexpr std::int64_t kBaseTime = 1'704'067'200'000'000LL;  // 2024-01-01T00:00:00Z
// Each choice has its own salt, so that, for instance, an indicator's action tells nothing about
// its gap or age.
constexpr std::uint64_t kRunSalt = 0x7E1;
constexpr std::uint64_t kGapSalt = 0x7E2;
constexpr std::uint64_t kActionSalt = 0x7E3;
constexpr std::uint64_t kAgeSalt = 0x7E4;
// A generous upper bound of one object's size, so a page is written without reallocation.
constexpr std::size_t kObjectSizeHint = 2048;

}  // namespace

IndicatorStore::IndicatorStore(std::uint64_t seed, std::uint32_t count, std::vector<FeedRef> feeds)
    : seed_(seed), feeds_(std::move(feeds)) {
  types_.reserve(count);
  actions_.reserve(count);
  created_.reserve(count);
  std::int64_t time = kBaseTime;
  for (std::uint32_t i = 0; i < count; ++i) {
    // About one indicator in four shares the update time of the one before it, so runs of two
    // to five equal times are common.
    if (i == 0 || Hash(seed, i, kRunSalt) % 4 != 0) {
      // The gap is 1 to 2,000,000 microseconds, so a new run is strictly later than the previous
      // one and times never go backwards.
      time += 1 + static_cast<std::int64_t>(Hash(seed, i, kGapSalt) % 2'000'000);
    }
    timeline_.Append(time);
    types_.push_back(GeneratedType(seed, i));
    const std::uint64_t roll = Hash(seed, i, kActionSalt) % 100;
    // Out of 100 rolls, 0 to 69 create, 70 to 94 update and 95 to 99 delete.
    const Action action = roll < 70   ? Action::kCreate
                          : roll < 95 ? Action::kUpdate
                                      : Action::kDelete;
    actions_.push_back(action);
    const auto age = static_cast<std::int64_t>(Hash(seed, i, kAgeSalt) % 90) * kMicrosPerDay;
    // A created indicator has equal times. For the others the extra microsecond puts creation
    // before the update even when the age is 0 days.
    created_.push_back(action == Action::kCreate ? time : time - age - 1);
  }
}

std::string IndicatorStore::Page(const FeedsQuery& query, const Quirks& quirks) const {
  // Values within one set are alternatives, while both sets must match; an empty set accepts
  // everything.
  const auto accept = [&](std::uint32_t index) {
    return (query.types.none() || query.types.test(static_cast<std::size_t>(types_[index]))) &&
           (query.actions.none() || query.actions.test(static_cast<std::size_t>(actions_[index])));
  };
  const std::vector<std::uint32_t> page =
      timeline_.Page(query.bound, query.direction, query.limit, accept, quirks.split_runs);
  std::string out;
  out.reserve(2 + page.size() * kObjectSizeHint);
  out += '[';
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (i != 0) out += ',';
    const std::uint32_t index = page[i];
    const auto custom = overrides_.find(index);
    const IndicatorView view{seed_,
                             index,
                             types_[index],
                             actions_[index],
                             created_[index],
                             timeline_.TimeOf(index),
                             custom == overrides_.end() ? nullptr : &custom->second,
                             &feeds_,
                             &quirks};
    AppendIndicator(out, view, query.fields);
    // Counts positions in the page, not indicator indexes. The null comes on top of the page's
    // limit and always follows an element, so the commas stay valid.
    if (EveryNth(quirks.null_elements, i)) out += ",null";
  }
  out += ']';
  return out;
}

// Leaves the quirks null, so this object has the default form whatever quirks the pages use. The
// index must be below size().
std::string IndicatorStore::Object(std::uint32_t index) const {
  const auto custom = overrides_.find(index);
  const IndicatorView view{seed_,
                           index,
                           types_[index],
                           actions_[index],
                           created_[index],
                           timeline_.TimeOf(index),
                           custom == overrides_.end() ? nullptr : &custom->second,
                           &feeds_};
  std::string out;
  AppendIndicator(out, view, FieldSet{});
  return out;
}

std::string IndicatorStore::Id(std::uint32_t index) const {
  std::string out;
  AppendUuid(out, MakeUuid(seed_, index, kIndicatorSalt));
  return out;
}

std::optional<std::uint32_t> IndicatorStore::Find(std::string_view id) const {
  std::uint32_t index = 0;
  // An id may decode to an index that has not been added yet, hence the check against size().
  if (!IndexOfUuid(seed_, kIndicatorSalt, id, index) || index >= size()) return std::nullopt;
  return index;
}

std::uint32_t IndicatorStore::Add(json::Map fields, std::int64_t time) {
  const std::uint32_t index = timeline_.Append(time);
  types_.push_back(GeneratedType(seed_, index));
  actions_.push_back(Action::kCreate);
  created_.push_back(time);
  // Comes after the arrays have grown, because a "type" among the fields overwrites types_[index].
  SetFields(index, fields);
  return index;
}

void IndicatorStore::Change(std::span<const std::uint32_t> indices, const json::Map& fields,
                            std::int64_t time) {
  for (std::uint32_t index : indices) SetFields(index, fields);
  // Runs even when no fields are given, so the indicators still move to `time`. A deleted
  // indicator becomes an updated one again.
  Mark(indices, Action::kUpdate, time);
}

void IndicatorStore::Delete(std::span<const std::uint32_t> indices, std::int64_t time) {
  Mark(indices, Action::kDelete, time);
}

void IndicatorStore::Mark(std::span<const std::uint32_t> indices, Action action,
                          std::int64_t time) {
  for (std::uint32_t index : indices) actions_[index] = action;
  timeline_.Move(indices, time);
}

void IndicatorStore::SetFields(std::uint32_t index, const json::Map& fields) {
  // Returns before operator[] would create an empty override entry.
  if (fields.empty()) return;
  json::Map& custom = overrides_[index];
  for (const auto& [key, value] : fields) {
    custom.Set(key, value);
    // Keeps the stored type in step with the override, because the page filter and the
    // type-dependent fields read types_. Both dereferences rely on CheckFields having accepted the
    // value.
    if (key == "type") types_[index] = *ParseIocType(*value.AsString());
  }
}

Status IndicatorStore::CheckFields(const json::Map& fields) {
  for (const auto& [key, value] : fields) {
    const std::optional<Field> field = ParseField(key);
    if (!field || *field == Field::kId || *field == Field::kCreatedAt ||
        *field == Field::kUpdatedAt) {
      return Err(Errorf("field \"{}\" cannot be set", key));
    }
    // IsString is tested first, so AsString is dereferenced for strings only.
    if (*field == Field::kType && (!value.IsString() || !ParseIocType(*value.AsString()))) {
      return Err("\"type\" must name an indicator type");
    }
  }
  return {};
}

}  // namespace agent::sandbox
