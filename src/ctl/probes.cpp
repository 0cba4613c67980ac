/*
 * Turns one request to a remote server into an empty note on success or an error that says what
 * went wrong. The HTTP probe starts from the server's own client settings and overrides the
 * retries and the time-out, while the ClickHouse probe leaves the whole exchange to the runtime's
 * ping.
 */
#include <fmt/format.h>

#include <algorithm>

#include "components/client_options.h"
#include "ctl/probes.h"
#include "runtime/migrations.h"
#include "transport/rest/client.h"
#include "transport/rest/status_text.h"

namespace agent::ctl {

Result<std::string> ProbeHttp(const config::ServerCfg& server, const std::string& path,
                              const std::vector<std::pair<std::string, std::string>>& query) {
  rest::ClientOptions options = components::ClientOptionsOf(server);
  options.retries = 0;
  // A configured 30 s becomes 10 s, 3 s stays 3 s, and zero or less counts as unset and becomes 10
  // s.
  const std::chrono::nanoseconds cap = kProbeTimeout;
  options.timeout = options.timeout.count() > 0 ? std::min(options.timeout, cap) : cap;
  AGENT_TRY_ASSIGN(auto client, rest::NewClient(std::move(options)));
  rest::Request request;
  request.path = path;
  request.query = query;
  AGENT_TRY_ASSIGN(const auto response, client->Execute(Context(), request));
  const std::string status =
      fmt::format("{} {}", response.status,
                  response.reason.empty() ? rest::StatusText(response.status) : response.reason);
  // Tested before the range check below, which would also catch these two but not mention the
  // credentials.
  if (response.status == 401 || response.status == 403) {
    return Err(Errorf("GET {}: {}: the server refused the credentials", path, status));
  }
  if (response.status < 200 || response.status > 299) {
    return Err(Errorf("GET {}: answered {}", path, status));
  }
  return std::string();
}

Result<std::string> ProbeClickHouse(const config::Migration& migration) {
  AGENT_TRY(runtime::PingMigrationServer(migration));
  return std::string();
}

}  // namespace agent::ctl
