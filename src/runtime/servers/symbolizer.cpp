/*
 * Turns a '+'-separated list of hexadecimal addresses into lines of address and symbol. Each token
 * is cut off the front of the list, parsed, looked up with dladdr and demangled. A token that
 * fails to parse or resolve is skipped without stopping the rest.
 */
#include "runtime/servers/symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace agent::runtime {
namespace {

std::optional<std::uintptr_t> ParseAddress(std::string_view text) {
  // from_chars does not accept a "0x" prefix in base 16, so it is removed first; "0x" alone leaves
  // nothing and is refused.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::uintptr_t address = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), address, 16);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return address;
}

std::optional<std::string> SymbolAt(std::uintptr_t address) {
  Dl_info info{};
  // dladdr takes any address as a plain pointer; the conversion is what it expects.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (dladdr(reinterpret_cast<const void*>(address), &info) == 0 || info.dli_sname == nullptr) {
    return std::nullopt;
  }
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, which must be released with free. Names it cannot
  // demangle, such as plain C symbols, are returned as they are.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(info.dli_sname);
}

}  // namespace

std::string SymbolizeAddresses(std::string_view addresses) {
  std::string out;
  while (!addresses.empty()) {
    const auto plus = addresses.find('+');
    const std::string_view token = addresses.substr(0, plus);
    // Without a further '+' the token was the last one, and removing the whole rest ends the loop.
    addresses.remove_prefix(plus == std::string_view::npos ? addresses.size() : plus + 1);
    const auto address = ParseAddress(token);
    if (!address) continue;
    if (auto symbol = SymbolAt(*address)) {
      fmt::format_to(std::back_inserter(out), "{:#x}\t{}\n", *address, *symbol);
    }
  }
  return out;
}

}  // namespace agent::runtime
