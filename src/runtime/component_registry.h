#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "runtime/dependencies.h"

namespace agent::runtime {

/// Makes a fresh component for one configured node, with its own remote-service objects; it
/// shares only what must be shared (the database and the repositories).
template <class Component>
using Factory = std::function<Result<std::unique_ptr<Component>>()>;

/// The registered components by kind and source name. Filled before the runtime is created and
/// read-only afterwards, so lookups need no lock.
class ComponentRegistry {
 public:
  /// Registering a source name that is present replaces its entry.
  void RegisterGenerator(std::string source_name, Factory<GeneratorComponent> factory);
  void RegisterTransform(std::string source_name, Factory<TransformComponent> factory);
  void RegisterSink(std::string source_name, Factory<SinkComponent> factory);
  /// Registers a declared component under its source name, its factory given `deps`.
  void Register(const Declaration& declaration, const Dependencies& deps);

  /// The factory of a source name, or "input: %s is not registered" (and "transform: ...",
  /// "sink: ...").
  Result<Factory<GeneratorComponent>> Generator(std::string_view source_name) const;
  Result<Factory<TransformComponent>> Transform(std::string_view source_name) const;
  Result<Factory<SinkComponent>> Sink(std::string_view source_name) const;

 private:
  std::map<std::string, Factory<GeneratorComponent>, std::less<>> generators_;
  std::map<std::string, Factory<TransformComponent>, std::less<>> transforms_;
  std::map<std::string, Factory<SinkComponent>, std::less<>> sinks_;
};

/// A registry of every declared component, each factory given `deps`.
ComponentRegistry NewComponentRegistry(std::span<const Declaration> declarations,
                                       const Dependencies& deps);

/// A registry holding the runtime's built-in components alone, for pipelines without the
/// agent's: the pass-through "filter" transform and the acknowledging "console" and "kafka"
/// sinks.
ComponentRegistry NewRegistryWithBuiltins();

}  // namespace agent::runtime
