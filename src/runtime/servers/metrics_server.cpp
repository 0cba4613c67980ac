/*
 * Serves the metrics registry over HTTP. The factory resolves the listen address first, then gives
 * HttpServer a callback that registers one GET route, which renders the registry afresh on each
 * request.
 */
#include "runtime/servers/http_server.h"
#include "runtime/servers/servers.h"
#include "tools/metrics/text_format.h"

namespace agent::runtime {

Result<std::unique_ptr<Server>> NewMetricsServer(const config::MetricsSettings& settings,
                                                 metrics::Registry& registry) {
  AGENT_TRY_ASSIGN(auto address, MakeListenAddress(settings.host, settings.port));
  const std::string path = PathPrefix(settings.path);
  // The route holds `registry` by reference, so the registry must outlive the returned server. The
  // path is copied, since `settings` may be gone when the callback runs.
  return std::make_unique<HttpServer>(
      std::move(address), [&registry, path](httplib::Server& server, const Context&) {
        server.Get(ExactPath(path.empty() ? "/" : path),
                   [&registry](const httplib::Request&, httplib::Response& res) {
                     res.set_content(registry.Render(), std::string(metrics::text::kContentType));
                   });
      });
}

}  // namespace agent::runtime
