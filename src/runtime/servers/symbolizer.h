#pragma once

#include <string>
#include <string_view>

namespace agent::runtime {

/// Resolves the '+'-separated hexadecimal addresses of `addresses` ("0x4a5b+0x4c10") to one
/// "<address>\t<symbol>" line each, as profile tools ask for them. Addresses that name no symbol
/// known to the dynamic linker are left out.
std::string SymbolizeAddresses(std::string_view addresses);

}  // namespace agent::runtime
