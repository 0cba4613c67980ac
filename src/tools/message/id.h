#pragma once

#include <string>

namespace agent::message {

/// A random UUID version 4 in its lower-case 36-character text form.
std::string NewID();

}  // namespace agent::message
