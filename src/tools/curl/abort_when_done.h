#pragma once

#include <curl/curl.h>

#include "base/context.h"

namespace agent::curl {

/// Has the transfers of `handle` end with CURLE_ABORTED_BY_CALLBACK once `ctx` has ended: libcurl
/// asks between reads and, while nothing arrives, about once a second, so a peer that never
/// answers holds the transfer up to a second past the end. `ctx` must outlive the transfers.
void AbortWhenDone(CURL* handle, const Context& ctx);

}  // namespace agent::curl
