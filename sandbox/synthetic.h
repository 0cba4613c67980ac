#pragma once

// Deterministic building blocks for generated data: every generated value is a pure function of
// (seed, index, salt), so objects can be rebuilt on demand instead of being kept in memory.

#include <cstdint>
#include <string>
#include <string_view>

namespace agent::sandbox {

/// One day in the microseconds that generated times are counted in.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

/// splitmix64's finaliser: a cheap, well-distributed bijection on 64-bit values.
constexpr std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

/// A pseudo-random value for one item; different salts give independent values.
constexpr std::uint64_t Hash(std::uint64_t seed, std::uint64_t index, std::uint64_t salt) {
  return Mix(seed ^ Mix(index ^ Mix(salt)));
}

/// A bijection on 32-bit values and its inverse, so an index hidden in an id can be recovered.
std::uint32_t Permute32(std::uint32_t x);
std::uint32_t Unpermute32(std::uint32_t x);

/// A version 4 UUID of item `index` of one kind (`salt`) whose low 32 bits carry the permuted
/// index; `IndexOfUuid` recovers the index and checks that the whole id matches.
struct Uuid128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  friend bool operator==(const Uuid128&, const Uuid128&) = default;
};
Uuid128 MakeUuid(std::uint64_t seed, std::uint32_t index, std::uint64_t salt);
bool ParseUuid(std::string_view text, Uuid128& out);
bool IndexOfUuid(std::uint64_t seed, std::uint64_t salt, std::string_view text,
                 std::uint32_t& index);

void AppendUuid(std::string& out, const Uuid128& id);
/// Lower-case hex of the low `digits` nibbles of `value`, zero-padded.
void AppendHex(std::string& out, std::uint64_t value, int digits);
void AppendUint(std::string& out, std::uint64_t value);
void AppendInt(std::string& out, std::int64_t value);
/// Base-36 digits of `value`: short unique labels for generated names.
void AppendBase36(std::string& out, std::uint64_t value);

/// Picks an element of `items` by `h`.
template <class T, std::size_t N>
const T& Pick(const T (&items)[N], std::uint64_t h) {
  return items[h % N];
}

}  // namespace agent::sandbox
