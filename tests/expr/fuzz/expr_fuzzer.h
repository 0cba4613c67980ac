#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace agent::expr::fuzz {

/// Compiles `input` as an expression (the part after a line "---", if any, is the record as JSON)
/// and runs it; returns a description of the first broken invariant, or "" when all held.
/// Crashes, sanitizer reports and hangs are failures by themselves.
std::string CheckInput(std::string_view input);

}  // namespace agent::expr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
