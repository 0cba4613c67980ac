#pragma once

#include <httplib.h>

#include "sandbox/dataset.h"
#include "sandbox/faults.h"
#include "sandbox/request_log.h"

namespace agent::sandbox {

/// Serves "/_control/": changes the data set and the faults while a client runs, and reports
/// what was served. It sits beside the gateway: no credentials, no faults, not counted.
void RegisterControl(httplib::Server& server, Dataset& dataset, FaultInjector& faults,
                     RequestLog& log);

}  // namespace agent::sandbox
