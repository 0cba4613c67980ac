/*
 * Keeps one table of factories for each component kind and looks them up by source name. Register
 * picks the table from the type of maker a Declaration holds and binds the dependencies to it;
 * NewComponentRegistry does so for a whole list, NewRegistryWithBuiltins for the runtime's own
 * components.
 */
#include "runtime/component_registry.h"

#include "runtime/builtins/builtin_console_sink.h"
#include "runtime/builtins/builtin_kafka_sink.h"
#include "runtime/builtins/pass_through.h"

namespace agent::runtime {

namespace {

// The look-up behind all three tables. `kind` serves the error text alone: an unknown sink "foo"
// gives "sink: foo is not registered". The std::less<> comparator lets find take the string_view
// without building a string.
template <class Component>
Result<Factory<Component>> Find(const std::map<std::string, Factory<Component>, std::less<>>& table,
                                std::string_view kind, std::string_view source_name) {
  auto it = table.find(source_name);
  if (it == table.end()) return Err(Errorf("{}: {} is not registered", kind, source_name));
  // Returned as a copy, so the caller's factory stays usable if the entry is replaced later.
  return it->second;
}

}  // namespace

void ComponentRegistry::RegisterGenerator(std::string source_name,
                                          Factory<GeneratorComponent> factory) {
  // An emplace would keep the first entry; assigning lets a later registration take over a name,
  // as the agent's "filter" does.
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

void ComponentRegistry::Register(const Declaration& declaration, const Dependencies& deps) {
  // The declaration holds a view, while the table's key must own its text.
  std::string source_name(declaration.source_name);
  const auto& make = declaration.make;
  if (const auto* generator = std::get_if<MakeComponent<GeneratorComponent>>(&make)) {
    // Captures copies of the maker and of `deps`, so the factory outlives both arguments and its
    // shared pointers keep the repositories alive.
    RegisterGenerator(std::move(source_name), [make = *generator, deps] { return make(deps); });
  } else if (const auto* transform = std::get_if<MakeComponent<TransformComponent>>(&make)) {
    RegisterTransform(std::move(source_name), [make = *transform, deps] { return make(deps); });
  } else {
    // A sink is the one alternative left; with a fourth in the variant, std::get would throw here.
    RegisterSink(std::move(source_name), [make = std::get<MakeComponent<SinkComponent>>(make),
                                          deps] { return make(deps); });
  }
}

ComponentRegistry NewComponentRegistry(std::span<const Declaration> declarations,
                                       const Dependencies& deps) {
  ComponentRegistry registry;
  // Registered in list order, so the later of two declarations with the same kind and name stays.
  for (const Declaration& declaration : declarations) registry.Register(declaration, deps);
  return registry;
}

ComponentRegistry NewRegistryWithBuiltins() {
  ComponentRegistry registry;
  registry.RegisterTransform(std::string(kPassThroughSourceName),
                             []() -> Result<std::unique_ptr<TransformComponent>> {
                               return std::make_unique<PassThroughTransform>();
                             });
  // Holds null repositories and Purpose::Run, so the factories registered with it must not rely on
  // a repository.
  const Dependencies none;
  registry.Register(BuiltinConsoleSinkDeclaration(), none);
  registry.Register(BuiltinKafkaSinkDeclaration(), none);
  return registry;
}

}  // namespace agent::runtime
