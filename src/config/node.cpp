/*
 * Defines the node base's virtual destructor in a single translation unit.
 */
#include "config/node.h"

namespace agent::config {

NodeCfg::~NodeCfg() = default;

}  // namespace agent::config
