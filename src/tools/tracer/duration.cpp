#include "tools/tracer/duration.h"

#include <cstdint>

namespace agent {
namespace {

/// Prepends the fraction of `v` / 10^digits without trailing zeros (and without the point when
/// the fraction is zero); returns the integer part.
std::uint64_t PrependFraction(std::string& out, std::uint64_t v, int digits) {
  std::string fraction;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    significant = significant || digit != '0';
    if (significant) fraction.insert(fraction.begin(), digit);
    v /= 10;
  }
  if (significant) out.insert(0, "." + fraction);
  return v;
}

void PrependInteger(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  // Unsigned negation keeps the most negative value exact.
  std::uint64_t u = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;

  std::string out;
  if (u == 0) return "0s";
  if (u < kSecond) {
    int digits = 0;
    if (u < kMicro) {
      out = "ns";
    } else if (u < kMilli) {
      out = "µs";
      digits = 3;
    } else {
      out = "ms";
      digits = 6;
    }
    u = PrependFraction(out, u, digits);
    PrependInteger(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInteger(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInteger(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInteger(out, u);
      }
    }
  }
  if (ns < 0) out.insert(0, "-");
  return out;
}

}  // namespace agent
