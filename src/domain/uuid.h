#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace agent::domain {

/// A 128-bit UUID. Its text form is the canonical 36-character lower-case one
/// ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"); the zero value is the nil UUID.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  UUID() = default;
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  /// Parses the canonical form; hex digits of either case are accepted.
  static Result<UUID> Parse(std::string_view text);
  /// A random (version 4, RFC 4122 variant) UUID from the kernel's random source.
  static UUID NewRandom();

  /// The canonical lower-case text.
  std::string String() const;
  const Bytes& bytes() const { return bytes_; }
  bool IsNil() const { return *this == UUID(); }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace agent::domain

template <>
struct std::hash<agent::domain::UUID> {
  std::size_t operator()(const agent::domain::UUID& id) const noexcept;
};
