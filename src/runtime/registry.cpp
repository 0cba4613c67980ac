/*
 * Maps source names to the factories that build generators, transforms and sinks, with one table
 * per kind. The three lookups share one template, which turns a missing name into an error naming
 * the kind and the source. The builder at the end returns a registry already holding the built-in
 * components, to which a caller can add more.
 */
#include "runtime/registry.h"

#include "runtime/builtins/console_sink.h"
#include "runtime/builtins/kafka_sink.h"
#include "runtime/builtins/pass_through.h"

namespace agent::runtime {

namespace {

// Takes the name as a view: the table's transparent std::less<> compares it with the stored
// strings without building a temporary std::string. The factory is returned by value, so the
// caller's copy stays usable if the entry is later replaced.
template <class Component>
Result<Factory<Component>> Find(const std::map<std::string, Factory<Component>, std::less<>>& table,
                                std::string_view kind, std::string_view source_name) {
  auto it = table.find(source_name);
  if (it == table.end()) return Err(Errorf("{}: {} is not registered", kind, source_name));
  return it->second;
}

}  // namespace

// A second registration under the same name replaces the first without an error, so a built-in can
// be overridden by registering after it.
void Registry::RegisterGenerator(std::string source_name, Factory<GeneratorComponent> factory) {
  generators_.insert_or_assign(std::move(source_name), std::move(factory));
}
void Registry::RegisterTransform(std::string source_name, Factory<TransformComponent> factory) {
  transforms_.insert_or_assign(std::move(source_name), std::move(factory));
}
void Registry::RegisterSink(std::string source_name, Factory<SinkComponent> factory) {
  sinks_.insert_or_assign(std::move(source_name), std::move(factory));
}

// The kind is spelled "input" here, so a missing name "foo" gives "input: foo is not registered".
Result<Factory<GeneratorComponent>> Registry::Generator(std::string_view source_name) const {
  return Find(generators_, "input", source_name);
}
Result<Factory<TransformComponent>> Registry::Transform(std::string_view source_name) const {
  return Find(transforms_, "transform", source_name);
}
Result<Factory<SinkComponent>> Registry::Sink(std::string_view source_name) const {
  return Find(sinks_, "sink", source_name);
}

Registry NewRegistryWithBuiltins() {
  Registry registry;
  registry.RegisterTransform(std::string(kPassThroughSourceName),
                             []() -> Result<std::unique_ptr<TransformComponent>> {
                               return std::make_unique<PassThroughTransform>();
                             });
  registry.RegisterSink(std::string(kConsoleSinkSourceName),
                        []() -> Result<std::unique_ptr<SinkComponent>> {
                          return std::make_unique<ConsoleSink>(stdout);
                        });
  registry.RegisterSink(
      std::string(kKafkaSinkSourceName),
      []() -> Result<std::unique_ptr<SinkComponent>> { return std::make_unique<KafkaSink>(); });
  return registry;
}

}  // namespace agent::runtime
