#pragma once

// The download pipeline that the configurations of the end-to-end tests and benchmarks share:
// the feeds API generator "feeds" storing pages through the feeds DB sink "store". Each
// configuration states what is its own (the server, the filter, the period) where it uses it.

#include <fmt/format.h>

#include <string>

namespace agent::testing {

/// What one configuration's download pipeline has of its own.
struct DownloadPipeline {
  /// The generator's server, as Pkl after "server": "= sandbox" for a server bound earlier in
  /// the file, or an object body such as "{ address = \"http://127.0.0.1:8080\" }".
  std::string server;
  /// The body of the generator's filter; no filter when empty.
  std::string filter;
  /// The download period; the class's default when empty.
  std::string interval = "1.s";
  /// Further keys of the generator, such as `support = "support@example.com"`.
  std::string more;
};

/// The pipeline "download" as an element of `pipelines { ... }`.
inline std::string DownloadPipelinePkl(const DownloadPipeline& download) {
  std::string generator = "        name = \"feeds\"\n";
  if (!download.interval.empty()) {
    generator += fmt::format("        schedule {{ interval = {} }}\n", download.interval);
  }
  generator += fmt::format("        server {}\n", download.server);
  if (!download.filter.empty())
    generator += fmt::format("        filter {{ {} }}\n", download.filter);
  if (!download.more.empty()) generator += fmt::format("        {}\n", download.more);
  return fmt::format(R"(  new {{
    name = "download"
    inputs {{
      new agent.FeedsAPIGenerator {{
{}      }}
    }}
    sinks {{ new agent.FeedsDBSink {{ name = "store"; inputs {{ "feeds" }} }} }}
  }}
)",
                     generator);
}

}  // namespace agent::testing
