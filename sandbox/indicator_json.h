#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"
#include "sandbox/catalogue.h"
#include "sandbox/quirks.h"
#include "sandbox/vocabulary.h"

namespace agent::sandbox {

/// Salt of indicator ids (see MakeUuid).
inline constexpr std::uint64_t kIndicatorSalt = 0x10C;

/// What one indicator object is built from; everything not named here is derived from
/// (seed, index), so objects cost no memory until they are written.
struct IndicatorView {
  std::uint64_t seed = 0;
  std::uint32_t index = 0;
  IocType type = IocType::kIpv4;
  Action action = Action::kCreate;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  const json::Map* overrides = nullptr;  // field name -> value set through the control endpoint
  const std::vector<FeedRef>* feeds = nullptr;
  const Quirks* quirks = nullptr;  // none: the polite defaults
};

/// Appends the indicator as one JSON object with the `fields` given (all when none is set);
/// "id", "updated_at" and "action" are always written. Values set in `overrides` replace the
/// generated ones field by field; the view's quirks change how ids and times are written.
void AppendIndicator(std::string& out, const IndicatorView& view, const FieldSet& fields);

/// The generated type of a new indicator, chosen with realistic weights.
IocType GeneratedType(std::uint64_t seed, std::uint32_t index);

}  // namespace agent::sandbox
