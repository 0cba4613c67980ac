/*
 * Ties the emulator together: its front receives the operation names used by scripted faults and
 * the writer of NAD's error body, while search settings are handed out as a copy taken under their
 * mutex.
 */
#include "sandbox/nad/emulator.h"

#include "json/json.h"
#include "sandbox/reply.h"

namespace agent::sandbox::nad {

Emulator::Emulator(Gateway& gateway)
    : front_(gateway, {"search", "create", "bulk", "delete", "other"}, ReplyError) {}

void Emulator::Register(httplib::Server& server) {
  RegisterControl(server);
  RegisterApi(server);
}

SearchSettings Emulator::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void ReplyError(httplib::Response& res, int status, std::string_view details) {
  ReplyJson(res,
            json::Encode(json::Map{
                {"code", status}, {"message", ReasonPhrase(status)}, {"details", details}}),
            status);
}

}  // namespace agent::sandbox::nad
