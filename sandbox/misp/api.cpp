/*
 * Connects the controllers to the gateway. RegisterApi makes one profile from the exchange log and
 * passes it to every group of routes, and Bind turns a plain action function into a handler.
 */
#include "sandbox/misp/api.h"

#include "sandbox/misp/replies.h"

namespace agent::sandbox::misp {

httplib::Server::Handler Bind(Gateway& gateway, const ApiProfile& profile, Store& store,
                              Action action, std::string operation) {
  // The handler keeps a reference to the store, so the store must outlive it; the action is a
  // function pointer and is copied.
  return gateway.Wrap([&store, action](const httplib::Request& req,
                                       httplib::Response& res) { action(store, req, res); },
                      profile, std::move(operation));
}

void RegisterApi(httplib::Server& server, Gateway& gateway, Store& store, ExchangeLog& exchanges) {
  const ApiProfile profile = Profile(exchanges);
  RegisterEvents(server, gateway, profile, store);
  RegisterAttributes(server, gateway, profile, store);
  RegisterTagsAndSightings(server, gateway, profile, store);
  RegisterServers(server, gateway, profile, store);
}

}  // namespace agent::sandbox::misp
