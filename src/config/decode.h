#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "config/root.h"

namespace agent::config {

namespace pkl_reader {
struct ObjectView;
}

/// Reads a node object, whose class is already known, into a fresh record of that class.
using NodeDecoder = Result<std::shared_ptr<NodeCfg>> (*)(const pkl_reader::ObjectView& object,
                                                         int& depth);

/// The node classes a configuration may use, by their names in Pkl's encoding
/// ("agent#NADSink"), each with its decoder. The components' declarations fill it.
using NodeClasses = std::map<std::string_view, NodeDecoder, std::less<>>;

/// Decodes an evaluated configuration, in Pkl's binary encoding, into the records. Every object
/// must be of a class bound to a record ("agent#NADSink", "pipeline#Pipeline", ...), the nodes
/// of one of `classes`; a null leaves its key absent; enumeration keys must hold one of their
/// members.
Result<Root> DecodeConfig(std::string_view encoded, const NodeClasses& classes);

}  // namespace agent::config
