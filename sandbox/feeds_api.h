#pragma once

#include <httplib.h>

#include "base/error.h"
#include "sandbox/dataset.h"
#include "sandbox/gateway.h"

namespace agent::sandbox {

/// Reads a page request of "/api/v2/feeds": "fields", "indicator_types", "actions",
/// "direction_sort", "updated_at" (RFC 3339) and "limit".
Result<FeedsQuery> ParseFeedsQuery(const httplib::Params& params);

/// Serves "/api/v2/feeds" (pages of indicators after a cursor) and "/api/v2/feeds/tree" (the feed
/// catalogue) from `dataset`, behind `gateway`.
void RegisterFeedsApi(httplib::Server& server, Gateway& gateway, const Dataset& dataset);

}  // namespace agent::sandbox
