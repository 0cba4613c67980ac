/*
 * Finds the single path from a named generator to a sink. A depth-first walk follows the nodes'
 * input lists forwards and collects each complete path; RouteOf then accepts the result only if
 * there is exactly one. The routes hold raw pointers into the configuration, which must therefore
 * outlive them.
 */
#include "ctl/route.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <set>

#include "components/generators/replay/replay_cfg.h"

namespace agent::ctl {
namespace {

bool Reads(const std::vector<std::string>& inputs, const std::string& name) {
  return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
}

/// Every way from the generator `route.generator` of `pipeline` to one of its sinks, as the
/// pipeline connects its nodes by their inputs.
Status Walk(const config::PipelineCfg& pipeline, Route route, std::vector<Route>& found) {
  // The walk continues from the last transform taken, or from the generator while there is none.
  const std::string& from =
      route.transforms.empty() ? route.generator->name : route.transforms.back()->name;
  for (const auto& sink : pipeline.sinks) {
    if (!Reads(sink->inputs, from)) continue;
    // Each branch extends its own copy, so paths that fork do not see each other's nodes. If gen
    // feeds t1 and t2, and t1 also feeds t2, a sink behind t2 is found twice: through t2 alone and
    // through t1 and t2.
    Route complete = route;
    complete.sink = sink.get();
    found.push_back(std::move(complete));
  }
  for (const auto& transform : pipeline.transforms) {
    if (!Reads(transform->inputs, from)) continue;
    const bool seen = std::any_of(route.transforms.begin(), route.transforms.end(),
                                  [&](const auto* t) { return t == transform.get(); });
    // Without this test a cycle would make the recursion endless. Only transforms already on this
    // path count, so meeting the same one on two separate paths is no error.
    if (seen) {
      return Err(Errorf("the transforms of pipeline '{}' form a cycle through '{}'", pipeline.name,
                        transform->name));
    }
    Route longer = route;
    longer.transforms.push_back(transform.get());
    AGENT_TRY(Walk(pipeline, std::move(longer), found));
  }
  return {};
}

// Used for the error message alone; the set sorts the names and lists a repeated one once.
std::set<std::string> KnownTargets(const config::Root& root) {
  std::set<std::string> names;
  for (const auto& pipeline : root.pipelines) {
    for (const auto& input : pipeline.inputs) {
      if (config::Cast<components::FeedsDBGeneratorCfg>(*input)) names.insert(input->name);
    }
  }
  return names;
}

}  // namespace

// Needs a complete route, since generator and sink are dereferenced without a test. RouteOf calls
// it only on routes that Walk has finished.
std::string Route::Text() const {
  std::string text = generator->name;
  for (const auto* transform : transforms) {
    text += fmt::format(" -> {} ({})", transform->name, transform->sourceName);
  }
  text += fmt::format(" -> {} ({})", sink->name, sink->sourceName);
  return text;
}

Result<Route> RouteOf(const config::Root& root, std::string_view target) {
  std::vector<Route> found;
  // Kept apart from found, so that an unknown name and a known generator that leads nowhere get
  // different errors.
  bool configured = false;
  for (const auto& pipeline : root.pipelines) {
    for (const auto& input : pipeline.inputs) {
      if (input->name != target || !config::Cast<components::FeedsDBGeneratorCfg>(*input)) {
        continue;
      }
      configured = true;
      // The results add up over all pipelines, so a name used by generators in two of them yields
      // several routes and is turned down below.
      AGENT_TRY(Walk(pipeline, Route{.pipeline = pipeline.name, .generator = input.get()}, found));
    }
  }
  if (!configured) {
    const auto known = KnownTargets(root);
    if (known.empty()) {
      return Err(Errorf("no target '{}': the configuration has no FeedsDBGenerator", target));
    }
    return Err(Errorf("no target '{}' in the configuration; its targets are: {}", target,
                      fmt::join(known, ", ")));
  }
  if (found.empty()) return Err(Errorf("target '{}' reaches no sink", target));
  if (found.size() > 1) {
    std::vector<std::string> routes;
    for (const auto& route : found) routes.push_back(route.Text());
    return Err(Errorf(
        "target '{}' takes {} routes ({}); a preview follows a target whose records take one",
        target, found.size(), fmt::join(routes, "; ")));
  }
  return std::move(found.front());
}

}  // namespace agent::ctl
