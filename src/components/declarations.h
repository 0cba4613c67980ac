#pragma once

#include <span>

#include "runtime/declaration.h"

namespace agent::components {

/// Every component the agent knows, its own and the runtime's built-in ones, each declared
/// beside its code. The decoder reads their classes, the registry builds their nodes and
/// `agentctl check` reaches what they name; a class of the schema with no declaration here
/// fails the declarations test.
std::span<const runtime::Declaration> Declarations();

}  // namespace agent::components
