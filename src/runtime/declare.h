#pragma once

#include <type_traits>
#include <typeinfo>
#include <utility>

#include "config/fields.h"
#include "runtime/declaration.h"

// Declare, for the file beside a component that declares it; the rest of the program reads the
// declarations through runtime/declaration.h alone.

namespace agent::runtime {

/// What a component declares beside its code, for the node record `Record`.
template <class Record>
struct Declared {
  std::string_view source_name;
  MakeComponent<ComponentOf<Record>> make;
  ProbeOf<Record> probe;
};

/// The declaration of the component configured by `Record`, whose class is `Record::kPklClass`
/// and whose keys its Bind reads.
template <config::pkl_reader::PklRecord Record>
Declaration Declare(Declared<Record> declared) {
  static_assert(std::is_base_of_v<config::NodeCfg, Record>,
                "a node record derives from a node base");
  return Declaration{
      .pkl_class = Record::kPklClass,
      .source_name = declared.source_name,
      .decode = &config::DecodeNode<Record>,
      .record = typeid(Record),
      .make = std::move(declared.make),
      // DeclarationOf finds a declaration by the record's exact type, so the cast holds.
      .probe = [probe = std::move(declared.probe)](
                   const config::NodeCfg& node) { return probe(static_cast<const Record&>(node)); },
  };
}

}  // namespace agent::runtime
