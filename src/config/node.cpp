#include "config/node.h"

namespace agent::config {

Node::~Node() = default;

}  // namespace agent::config
