#pragma once

#include <httplib.h>

#include "sandbox/kafka/broker.h"

namespace agent::sandbox::kafka {

/// Serves "/_control/kafka": the broker's address and state, switches to take it down and up,
/// to refuse produce requests and to leave a topic without a leader, topic creation, and the
/// messages of a topic read back. `broker` outlives the server.
void RegisterControl(httplib::Server& server, Broker& broker);

}  // namespace agent::sandbox::kafka
