#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/decode.h"
#include "config/node.h"
#include "config/shared_records.h"
#include "runtime/builtins/builtin_kafka_sink_cfg.h"
#include "runtime/component.h"
#include "runtime/dependencies.h"

// A component is declared once, beside its code (with Declare, runtime/declare.h): the Pkl class
// that configures it, its record and decoder, its factory and what `agentctl check` reaches for
// it. The program lists every declaration in one function (components/declarations.h); the
// decoder, the registry and the check all read that list, so a class cannot be known to one of
// them and missing from another.

namespace agent::runtime {

/// The one harmless request that reaches a node's server over HTTP: a GET of `path` with
/// `query`, with the node's server settings.
struct HttpProbe {
  /// What the server is, as the check names it: "feeds API", "MISP", "NAD", ...
  std::string product;
  config::ServerCfg server;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};

/// Kafka brokers, asked for the cluster's metadata with the producer's connection settings.
struct KafkaProbe {
  KafkaCommon kafka;
};

/// The node reaches no remote server.
struct NothingToProbe {};

/// What `agentctl check` reaches for one node.
using Probe = std::variant<NothingToProbe, HttpProbe, KafkaProbe>;

/// The probe of a declaration: a function of the node's record, or NothingToProbe said
/// outright. It has no default, so a declaration that leaves it out does not compile.
template <class Record>
class ProbeOf {
 public:
  ProbeOf(NothingToProbe /*nothing*/)
      : probe_([](const Record&) -> Probe { return NothingToProbe{}; }) {}
  template <class F>
  requires std::is_invocable_r_v<Probe, const F&, const Record&> ProbeOf(F probe)
      : probe_(std::move(probe)) {}

  Probe operator()(const Record& record) const { return probe_(record); }

 private:
  std::function<Probe(const Record&)> probe_;
};

/// Makes a fresh component for one node over what the components share.
template <class Component>
using MakeComponent = std::function<Result<std::unique_ptr<Component>>(const Dependencies&)>;

/// The component that runs a node of `Record`: its kind follows the record's base.
template <class Record>
using ComponentOf =
    std::conditional_t<std::is_base_of_v<config::SinkCfg, Record>, SinkComponent,
                       std::conditional_t<std::is_base_of_v<config::TransformCfg, Record>,
                                          TransformComponent, GeneratorComponent>>;

/// One kind of component, as the decoder, the registry and `agentctl check` know it. Made with
/// Declare (runtime/declare.h) from what the component declares.
struct Declaration {
  /// The class as Pkl's encoding names it, module "#" class: "agent#NADSink".
  std::string_view pkl_class;
  /// The registry key that the class's `sourceName` defaults to: "nad_sink".
  std::string_view source_name;
  /// Reads an object of the class into its record.
  config::NodeDecoder decode = nullptr;
  /// The record's type, by which a configured node finds its declaration.
  std::type_index record = typeid(void);
  /// Makes the component of a node: a generator, a transform or a sink.
  std::variant<MakeComponent<GeneratorComponent>, MakeComponent<TransformComponent>,
               MakeComponent<SinkComponent>>
      make;
  /// What `agentctl check` reaches for a node; given a record of the declared type only.
  std::function<Probe(const config::NodeCfg&)> probe;
};

/// The classes the decoder reads: every declared one.
config::NodeClasses NodeClassesOf(std::span<const Declaration> declarations);

/// The declaration of a configured node, found by its record's type; "no component is declared
/// for <class>" when none is.
Result<const Declaration*> DeclarationOf(std::span<const Declaration> declarations,
                                         const config::NodeCfg& node);

}  // namespace agent::runtime
