#pragma once

#include <httplib.h>

#include "base/error.h"
#include "sandbox/dataset.h"
#include "sandbox/gateway.h"

namespace agent::sandbox {

/// Reads a page request of the domains API: "direction_sort", "updated_at" (microseconds since
/// the epoch, in decimal) and "limit".
Result<DomainsQuery> ParseDomainsQuery(const httplib::Params& params);

/// Serves "/api/v1/collections/domains-categories/plain" from `dataset`, behind `gateway`.
void RegisterDomainsApi(httplib::Server& server, Gateway& gateway, const Dataset& dataset);

}  // namespace agent::sandbox
