/*
 * Builds generator, transform and sink nodes from their configuration. Each path runs the same
 * course: check the settings, look up the factory by source name in the registry, make a
 * component, give it a logger, run its Init, and hand it to the node that will own it. The first
 * failing step returns its error, so no node is built around a component that failed to
 * initialize. A transform's component can also be built alone, through NewTransformComponent,
 * which NewTransformNode itself uses.
 */
#include "runtime/node/node_factory.h"

namespace agent::runtime {

namespace {

log::Logger NodeLogger(const NodeEnvironment& env, const std::string& source_name,
                       std::string_view type, const std::string& name) {
  return env.logger.With({{"source", source_name}, {"type", type}, {"lane_name", name}});
}

/// A fresh component from the registered factory; `kind` names it in the error.
template <class Component>
Result<std::unique_ptr<Component>> FreshComponent(const Factory<Component>& factory,
                                                  std::string_view kind) {
  // `component` holds either an error or a pointer that may be null; both cases become errors, so
  // callers can use the result without a null check.
  auto component = factory();
  if (!component) {
    return Err(Error::WithCause(fmt::format("clone {}: {}", kind, component.error().message()),
                                component.error()));
  }
  if (*component == nullptr) return Err(Errorf("clone {}: factory returned nothing", kind));
  // The pointer is move-only and sits inside the factory's result, so it has to be moved out
  // explicitly.
  return std::move(*component);
}

/// A generator's `threads` has no other effect than failing at 0; transforms and sinks start that
/// many threads.
bool ValidThreads(std::uint64_t threads) { return threads > 0 && threads <= kMaxNodeThreads; }

}  // namespace

Result<std::unique_ptr<GeneratorNode>> NewGeneratorNode(const config::GeneratorCfg& config,
                                                        const NodeEnvironment& env) {
  if (config.name.empty()) return Err("input name is required");
  if (config.sourceName.empty()) return Err("input source name is required");
  if (config.threads == 0) return Err(Errorf("invalid number of threads {}", config.threads));
  if (config.outputBufferSize == 0) {
    return Err(Errorf("invalid output buffer size {}", config.outputBufferSize));
  }
  AGENT_TRY_ASSIGN(auto factory,
                   env.registry->Generator(config.sourceName).map_error([](const Error& e) {
                     return Error::Wrap("get input implementation", e);
                   }));
  AGENT_TRY_ASSIGN(auto component, FreshComponent(factory, "input"));
  auto logger = NodeLogger(env, config.sourceName, "input", config.name);
  // Set before Init, so the component can already log while it initializes.
  component->SetLogger(logger);
  if (auto init = component->Init(config); !init) {
    return Err(Wrapf(init.error(), "init input implementation: {}", config.name));
  }
  return std::make_unique<GeneratorNode>(config.name, config.outputBufferSize, std::move(component),
                                         std::move(logger), env.options);
}

Result<std::unique_ptr<TransformNode>> NewTransformNode(const config::TransformCfg& config,
                                                        const NodeEnvironment& env) {
  // The checks on `config` happen in this call, which also gives the component its logger and runs
  // Init; the logger built below is the node's.
  AGENT_TRY_ASSIGN(auto component, NewTransformComponent(config, env));
  auto logger = NodeLogger(env, config.sourceName, "transform", config.name);
  return std::make_unique<TransformNode>(config.name, config.threads, config.outputBufferSize,
                                         std::move(component), std::move(logger), env.options);
}

Result<std::unique_ptr<TransformComponent>> NewTransformComponent(
    const config::TransformCfg& config, const NodeEnvironment& env) {
  // The settings are checked before the registry is asked, so a bad value is reported even when
  // the source name is unknown too.
  if (config.name.empty()) return Err("transform name is required");
  if (config.sourceName.empty()) return Err("transform source name is required");
  // Accepts 1 to kMaxNodeThreads; NewTransformNode passes the same value on as the node's thread
  // count.
  if (!ValidThreads(config.threads)) {
    return Err(Errorf("invalid number of threads {}", config.threads));
  }
  if (config.outputBufferSize == 0) {
    return Err(Errorf("invalid output buffer size {}", config.outputBufferSize));
  }
  if (config.inputs.empty()) return Err("no input provided");
  AGENT_TRY_ASSIGN(auto factory,
                   env.registry->Transform(config.sourceName).map_error([](const Error& e) {
                     return Error::Wrap("get transform implementation", e);
                   }));
  AGENT_TRY_ASSIGN(auto component, FreshComponent(factory, "transform"));
  component->SetLogger(NodeLogger(env, config.sourceName, "transform", config.name));
  AGENT_TRY_WRAP(component->Init(config), "init transform implementation");
  return component;
}

Result<std::unique_ptr<SinkNode>> NewSinkNode(const config::SinkCfg& config,
                                              const NodeEnvironment& env) {
  if (config.name.empty()) return Err("must specify sink name");
  // The name is known to be set by now, so this error and the next can quote it.
  if (config.inputs.empty()) return Err(Errorf("'{}' has no inputs", config.name));
  if (!ValidThreads(config.threads)) {
    return Err(Errorf("'{}' invalid number of threads {}", config.name, config.threads));
  }
  AGENT_TRY_ASSIGN(auto factory,
                   env.registry->Sink(config.sourceName).map_error([](const Error& e) {
                     return Error::Wrap("get sink implementation", e);
                   }));
  AGENT_TRY_ASSIGN(auto component, FreshComponent(factory, "sink"));
  auto logger = NodeLogger(env, config.sourceName, "sink", config.name);
  component->SetLogger(logger);
  // Of the three kinds only sinks are given the stop context here, and before Init, so that it is
  // in place when Init runs.
  component->SetStopContext(env.stop);
  AGENT_TRY_WRAP(component->Init(config), "init sink implementation");
  // No output buffer size is checked or passed: unlike the other two nodes, a sink node takes
  // none.
  return std::make_unique<SinkNode>(config.name, config.threads, std::move(component),
                                    std::move(logger), env.options);
}

}  // namespace agent::runtime
