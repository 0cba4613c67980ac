#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/root.h"

namespace agent::ctl {

/// The way a delivery target's indicators go through its pipeline: from its stored-feeds
/// generator through the transforms that follow one another to the sink. Points into the
/// configuration it was found in.
struct Route {
  std::string pipeline;
  const config::GeneratorCfg* generator = nullptr;
  /// In the order the records pass them.
  std::vector<const config::TransformCfg*> transforms;
  const config::SinkCfg* sink = nullptr;

  /// "gen -> only_malicious (filter) -> shape (mapper) -> files (csv_sink)".
  std::string Text() const;
};

/// The route of `target`, the name of a FeedsDBGenerator of `root`. Fails with the known targets
/// for a name no such generator has, and when the generator reaches no sink, or more than one
/// sink or one sink in more than one way: its records then take several routes.
Result<Route> RouteOf(const config::Root& root, std::string_view target);

}  // namespace agent::ctl
