/*
 * Converts a configured number and unit into whole nanoseconds or bytes. Each conversion looks up
 * the unit's factor, multiplies in double and hands the product to one shared rounding step. An
 * unknown unit has factor 0, so a finite value with it becomes 0, not an error.
 */
#include "config/units.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace agent::config {
namespace {

// Rounds to the nearest integer and clamps to the int64 range so that absurd configured values
// cannot overflow into nonsense.
std::int64_t SaturatingRound(double v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // NaN, for example infinity times 0, compares false with both limits and would reach the cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The int64 maximum becomes 2^63 as a double, so >= is needed: casting 2^63 itself is undefined.
  if (r >= static_cast<double>(kMax)) return kMax;
  if (r <= static_cast<double>(kMin)) return kMin;
  return static_cast<std::int64_t>(r);
}

template <std::size_t N>
double Lookup(const std::pair<std::string_view, double> (&table)[N], const std::string& unit) {
  for (const auto& [name, factor] : table) {
    if (name == unit) return factor;
  }
  return 0;
}

}  // namespace

double DurationUnitNanos(const std::string& unit) {
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1},         {"us", 1e3},          {"ms", 1e6},           {"s", 1e9},
      {"min", 60 * 1e9}, {"h", 60 * 60 * 1e9}, {"d", 24 * 3600 * 1e9}};
  return Lookup(kUnits, unit);
}

double DataSizeUnitBytes(const std::string& unit) {
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"b", 1},
      {"kb", 1e3},
      {"mb", 1e6},
      {"gb", 1e9},
      {"tb", 1e12},
      {"pb", 1e15},
      {"kib", 1024.0},
      {"mib", 1024.0 * 1024},
      {"gib", 1024.0 * 1024 * 1024},
      {"tib", 1024.0 * 1024 * 1024 * 1024},
      {"pib", 1024.0 * 1024 * 1024 * 1024 * 1024}};
  return Lookup(kUnits, unit);
}

// 1.5 "min" gives 1.5 * 60e9 = 90000000000 ns.
std::chrono::nanoseconds Duration::ToNanoseconds() const {
  return std::chrono::nanoseconds(SaturatingRound(value * DurationUnitNanos(unit)));
}

std::int64_t DataSize::ToBytes() const { return SaturatingRound(value * DataSizeUnitBytes(unit)); }

}  // namespace agent::config
