#pragma once

#include <chrono>
#include <string>

namespace agent {

/// The compact form of a duration: "1h2m3.5s", "2m0s", "1.5s" from one second up; below that one
/// number in the largest of ms, µs and ns that keeps it at least 1 ("253.1ms", "12µs", "800ns");
/// "0s" for zero; a leading "-" when negative. Decimals are written only as far as needed.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace agent
