/*
 * Turns a type_info into readable text with the C++ ABI demangler, falling back to the raw name
 * when demangling fails.
 */
#include "runtime/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace agent::runtime {

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  // The demangler's buffer comes from malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace agent::runtime
