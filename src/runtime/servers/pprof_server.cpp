/*
 * Serves profiling pages over HTTP: an index, the command line, a CPU profile, symbol lookup and a
 * process snapshot. The factory builds the listen address and normalises the path prefix, then
 * passes HttpServer a callback that registers the routes under that prefix. Handlers take their
 * content from the process_info, cpu_profile and symbolizer helpers. Errors from the parameter
 * check or the profiler go through Fail, which answers in plain text.
 */
#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "runtime/servers/cpu_profile.h"
#include "runtime/servers/http_server.h"
#include "runtime/servers/process_info.h"
#include "runtime/servers/servers.h"
#include "runtime/servers/symbolizer.h"

namespace agent::runtime {
namespace {

constexpr auto kDefaultProfileDuration = std::chrono::seconds(30);
constexpr auto kDefaultTraceDuration = std::chrono::seconds(1);
constexpr const char* kText = "text/plain; charset=utf-8";

/// The "seconds" query parameter: a positive whole number, `fallback` when absent.
Result<std::chrono::seconds> SecondsParam(const httplib::Request& req,
                                          std::chrono::seconds fallback) {
  if (!req.has_param("seconds")) return fallback;
  const std::string text = req.get_param_value("seconds");
  long long seconds = 0;
  // Parsing must consume the whole text, so "30" passes while "30s" stops at the "s" and is
  // refused. An empty text or a number too large for long long sets `ec`, and "0" or "-5" fails
  // the sign check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) {
    return Err(Errorf("invalid seconds \"{}\": a positive whole number is expected", text));
  }
  return std::chrono::seconds(seconds);
}

void Fail(httplib::Response& res, int status, const Error& error) {
  res.status = status;
  res.set_content(error.message() + "\n", kText);
}

// Links carry the full prefix, so they work from both index addresses: a relative "cmdline" opened
// from "/debug" would lead to "/cmdline" instead of "/debug/cmdline".
std::string IndexPage(const std::string& prefix) {
  constexpr std::pair<const char*, const char*> kEndpoints[] = {
      {"cmdline", "the command line of this process, arguments separated by NUL bytes"},
      {"profile", "a CPU profile; ?seconds=N sets its length (30 by default)"},
      {"symbol", "symbol lookup: POST '+'-separated hexadecimal addresses"},
      {"trace", "a snapshot of the process: threads, resident memory, open descriptors"},
  };
  std::string page = "<html><head><title>profiling</title></head><body>\n<ul>\n";
  for (const auto& [name, what] : kEndpoints) {
    fmt::format_to(std::back_inserter(page), "<li><a href=\"{0}/{1}\">{1}</a>: {2}</li>\n", prefix,
                   name, what);
  }
  page += "</ul>\n</body></html>\n";
  return page;
}

void AddRoutes(httplib::Server& server, const std::string& prefix, const Context& stopping) {
  // The page depends only on the prefix, so it is built once here, and each route gets its own
  // copy of the lambda with the page inside.
  const auto index = [page = IndexPage(prefix)](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  };
  // With prefix "/debug" the index answers at "/debug" and "/debug/". With an empty prefix only
  // "/" is registered, as there is no shorter path to serve.
  if (!prefix.empty()) server.Get(ExactPath(prefix), index);
  server.Get(ExactPath(prefix + "/"), index);

  server.Get(ExactPath(prefix + "/cmdline"), [](const httplib::Request&, httplib::Response& res) {
    res.set_content(ProcessCommandLine(), kText);
  });

  // `stopping` is captured by copy because the handler runs after AddRoutes has returned; the
  // capture receives it together with the duration.
  server.Get(ExactPath(prefix + "/profile"), [stopping](const httplib::Request& req,
                                                        httplib::Response& res) {
    auto seconds = SecondsParam(req, kDefaultProfileDuration);
    if (!seconds) return Fail(res, 400, seconds.error());
    auto profile = CaptureCpuProfile(*seconds, stopping);
    if (!profile) {
      // A capture already running is a conflict the client can retry later, hence 409; other
      // capture errors give 500.
      return Fail(res, profile.error().Is(ErrProfileInProgress()) ? 409 : 500, profile.error());
    }
    res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
    res.set_content(std::move(*profile), "application/octet-stream");
  });

  // Profile tools first ask whether symbols are served at all, then post the addresses.
  server.Get(ExactPath(prefix + "/symbol"), [](const httplib::Request&, httplib::Response& res) {
    res.set_content("num_symbols: 1\n", kText);
  });
  server.Post(ExactPath(prefix + "/symbol"),
              [](const httplib::Request& req, httplib::Response& res) {
                res.set_content(SymbolizeAddresses(req.body), kText);
              });

  server.Get(ExactPath(prefix + "/trace"), [](const httplib::Request& req, httplib::Response& res) {
    auto seconds = SecondsParam(req, kDefaultTraceDuration);
    if (!seconds) return Fail(res, 400, seconds.error());
    res.set_content(ProcessSnapshot(), kText);
  });
}

}  // namespace

Result<std::unique_ptr<Server>> NewPprofServer(const config::PprofSettings& settings) {
  AGENT_TRY_ASSIGN(auto address, MakeListenAddress(settings.host, settings.port));
  return std::make_unique<HttpServer>(
      std::move(address),
      [prefix = PathPrefix(settings.path)](httplib::Server& server, const Context& stopping) {
        AddRoutes(server, prefix, stopping);
      });
}

}  // namespace agent::runtime
