#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace agent::config {

/// A Pkl Duration as written in the configuration: the number and its unit ("ns", "us", "ms",
/// "s", "min", "h", "d"). Kept exact so that messages and documentation can show the value as
/// the user wrote it; converted to a time span where it is used.
struct Duration {
  double value = 0;
  std::string unit = "s";

  /// The span rounded to whole nanoseconds; saturates at the limits of the 64-bit count.
  std::chrono::nanoseconds ToNanoseconds() const;

  friend bool operator==(const Duration&, const Duration&) = default;
};

/// A Pkl DataSize as written in the configuration: the number and its unit ("b", "kb", "mb",
/// "gb", "tb", "pb" in powers of 1000, "kib", "mib", "gib", "tib", "pib" in powers of 1024).
struct DataSize {
  double value = 0;
  std::string unit = "b";

  /// The size rounded to whole bytes; saturates at the limits of the 64-bit count.
  std::int64_t ToBytes() const;

  friend bool operator==(const DataSize&, const DataSize&) = default;
};

/// Nanoseconds per unit of a Pkl Duration; 0 for a text that is not a Duration unit.
double DurationUnitNanos(const std::string& unit);
/// Bytes per unit of a Pkl DataSize; 0 for a text that is not a DataSize unit.
double DataSizeUnitBytes(const std::string& unit);

}  // namespace agent::config
