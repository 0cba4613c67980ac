#pragma once

#include <httplib.h>

#include "sandbox/exchange_log.h"
#include "sandbox/misp/store.h"

namespace agent::sandbox::misp {

/// Serves "/_control/misp/": the emulated MISP's state (events with their attributes, tags and
/// sightings), its recorded exchanges, a reset and its settings. Like the rest of "/_control/",
/// it needs no credentials, meets no faults and is not recorded.
void RegisterControl(httplib::Server& server, Store& store, ExchangeLog& exchanges);

}  // namespace agent::sandbox::misp
