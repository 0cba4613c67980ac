#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "base/error.h"
#include "sandbox/timeline.h"

namespace agent::sandbox {

/// Query parameter readers shared by the emulated APIs; each error text names the key and is
/// meant for a 400 answer.

/// The first value of `key`, or none when the key is absent.
std::optional<std::string> Param(const httplib::Params& params, std::string_view key);
/// The non-empty items of a comma-separated value.
std::vector<std::string_view> SplitList(std::string_view text);
/// "direction_sort": ASC or DESC in any letter case; absent means ASC.
Result<Direction> ParseDirection(const httplib::Params& params);
/// "limit": 1 to 1000; absent means 1000.
Result<std::size_t> ParseLimit(const httplib::Params& params);

}  // namespace agent::sandbox
