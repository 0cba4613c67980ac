/*
 * Sets up the product front and registers the routes, control endpoints before the API, and builds
 * the API's error body.
 */
#include "sandbox/cybertrace/emulator.h"

#include "json/json.h"
#include "sandbox/reply.h"

namespace agent::sandbox::cybertrace {

// The names are those RegisterApi passes to front_.Route; keep both in step.
Emulator::Emulator(Gateway& gateway)
    : front_(gateway,
             {"suppliers", "supplier", "create_supplier", "delete_supplier", "put_indicators",
              "delete_indicators", "other"},
             ReplyError) {}

void Emulator::Register(httplib::Server& server) {
  RegisterControl(server);
  RegisterApi(server);
}

void ReplyError(httplib::Response& res, int status, std::string_view reason) {
  ReplyJson(
      res,
      json::Encode(json::List{json::Map{{"status", ReasonPhrase(status)}, {"reason", reason}}}),
      status);
}

}  // namespace agent::sandbox::cybertrace
