#pragma once

#include <httplib.h>

#include "sandbox/exchange_log.h"
#include "sandbox/gateway.h"
#include "sandbox/misp/store.h"

namespace agent::sandbox::misp {

/// Serves MISP's REST API (events, attributes, tags, sightings) behind the gateway, recording
/// every exchange in `exchanges`. Register before the server's catch-all handlers.
void RegisterApi(httplib::Server& server, Gateway& gateway, Store& store, ExchangeLog& exchanges);

/// One controller action: reads the request, looks at and changes the store, writes the answer.
using Action = void (*)(Store& store, const httplib::Request& req, httplib::Response& res);

/// `action` behind the gateway with MISP's profile, its exchanges recorded as `operation`.
httplib::Server::Handler Bind(Gateway& gateway, const ApiProfile& profile, Store& store,
                              Action action, std::string operation);

/// The parts, one per controller.
void RegisterEvents(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                    Store& store);
void RegisterAttributes(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                        Store& store);
void RegisterTagsAndSightings(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                              Store& store);
void RegisterServers(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                     Store& store);

}  // namespace agent::sandbox::misp
