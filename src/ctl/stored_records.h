#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "domain/repositories.h"
#include "domain/uuid.h"
#include "json/value.h"

namespace agent::ctl {

/// Which stored indicators to read.
struct StoredSelection {
  /// Those updated after this cursor, as a target's generator reads them.
  std::int64_t after = 0;
  /// Exactly these instead, when not empty.
  std::vector<domain::UUID> ids;
  /// The most to read after the cursor.
  std::size_t limit = 10;
};

/// One stored indicator as a target's generator hands it on.
struct StoredRecord {
  domain::UUID id;
  std::int64_t updated_at = 0;
  /// The record map of its body; absent when the body is not a JSON object, an indicator the
  /// generator passes over.
  std::optional<json::Value> record;
  /// Why the body was passed over.
  std::string skipped;
};

/// Hands the selected indicators to `each` in the order a target's generator reads them (update
/// time, then id), a page at a time, their bodies made into records by the generator's own
/// function. An id that is not stored fails the read, before any indicator, and is named.
Status ReadStored(domain::FeedsRepo& feeds, const StoredSelection& selection,
                  const std::function<void(const StoredRecord&)>& each);

}  // namespace agent::ctl
