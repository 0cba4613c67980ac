// The servers controller's version query: what clients and operators ask first to see that the
// instance answers and takes their key.

#include "sandbox/misp/api.h"
#include "sandbox/misp/replies.h"

namespace agent::sandbox::misp {
namespace {

/// The MISP release the emulator follows.
constexpr const char* kVersion = "2.4.183";

// The fields of MISP's answer: its version and the key's sync, sighting and galaxy-editor
// permissions, and the request encodings it accepts.
void GetVersion(Store&, const httplib::Request&, httplib::Response& res) {
  ReplyJson(res, json::Map{{"version", kVersion},
                           {"perm_sync", false},
                           {"perm_sighting", true},
                           {"perm_galaxy_editor", false},
                           {"request_encoding", json::List{"gzip", "br"}}});
}

}  // namespace

void RegisterServers(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                     Store& store) {
  server.Get("/servers/getVersion",
             Bind(gateway, profile, store, GetVersion, "servers/getVersion"));
}

}  // namespace agent::sandbox::misp
