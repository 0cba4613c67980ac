#include "runtime/component_registry.h"

#include "runtime/builtins/builtin_console_sink.h"
#include "runtime/builtins/builtin_kafka_sink.h"
#include "runtime/builtins/pass_through.h"

namespace agent::runtime {

namespace {

template <class Component>
Result<Factory<Component>> Find(const std::map<std::string, Factory<Component>, std::less<>>& table,
                                std::string_view kind, std::string_view source_name) {
  auto it = table.find(source_name);
  if (it == table.end()) return Err(Errorf("{}: {} is not registered", kind, source_name));
  return it->second;
}

}  // namespace

void ComponentRegistry::RegisterGenerator(std::string source_name,
                                          Factory<GeneratorComponent> factory) {
  generators_.insert_or_assign(std::move(source_name), std::move(factory));
}
void ComponentRegistry::RegisterTransform(std::string source_name,
                                          Factory<TransformComponent> factory) {
  transforms_.insert_or_assign(std::move(source_name), std::move(factory));
}
void ComponentRegistry::RegisterSink(std::string source_name, Factory<SinkComponent> factory) {
  sinks_.insert_or_assign(std::move(source_name), std::move(factory));
}

Result<Factory<GeneratorComponent>> ComponentRegistry::Generator(
    std::string_view source_name) const {
  return Find(generators_, "input", source_name);
}
Result<Factory<TransformComponent>> ComponentRegistry::Transform(
    std::string_view source_name) const {
  return Find(transforms_, "transform", source_name);
}
Result<Factory<SinkComponent>> ComponentRegistry::Sink(std::string_view source_name) const {
  return Find(sinks_, "sink", source_name);
}

ComponentRegistry NewRegistryWithBuiltins() {
  ComponentRegistry registry;
  registry.RegisterTransform(std::string(kPassThroughSourceName),
                             []() -> Result<std::unique_ptr<TransformComponent>> {
                               return std::make_unique<PassThroughTransform>();
                             });
  registry.RegisterSink(std::string(kBuiltinConsoleSinkSourceName),
                        []() -> Result<std::unique_ptr<SinkComponent>> {
                          return std::make_unique<BuiltinConsoleSink>(stdout);
                        });
  registry.RegisterSink(std::string(kBuiltinKafkaSinkSourceName),
                        []() -> Result<std::unique_ptr<SinkComponent>> {
                          return std::make_unique<BuiltinKafkaSink>();
                        });
  return registry;
}

}  // namespace agent::runtime
