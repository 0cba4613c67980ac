/*
 * Generates UUIDs that carry their item's index and recovers that index without a lookup table.
 * MakeUuid masks and permutes the index into the low 32 bits; IndexOfUuid reverses this, then
 * rebuilds the id to confirm it. The remaining functions append numbers and ids to a caller's
 * string.
 */
#include "sandbox/synthetic.h"

#include <charconv>

namespace agent::sandbox {
namespace {

// Both multipliers must be odd, since only odd numbers have an inverse modulo 2^32.
constexpr std::uint32_t kMulA = 0x7FEB352DU;
constexpr std::uint32_t kMulB = 0x846CA68BU;

// Newton's iteration for the inverse of an odd number modulo 2^32.
constexpr std::uint32_t InverseOdd(std::uint32_t a) {
  // An odd number is its own inverse modulo 8, so this start has 3 correct bits. Each round
  // doubles them: 6, 12, 24, 48, which covers all 32.
  std::uint32_t inv = a;
  for (int i = 0; i < 5; ++i) inv *= 2U - a * inv;
  return inv;
}
static_assert(kMulA * InverseOdd(kMulA) == 1U);
static_assert(kMulB * InverseOdd(kMulB) == 1U);

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Shifts of 16 make each xor-shift step its own inverse on 32 bits.
std::uint32_t Permute32(std::uint32_t x) {
  x ^= x >> 16;
  x *= kMulA;
  x ^= x >> 16;
  x *= kMulB;
  x ^= x >> 16;
  return x;
}

// Undoes the steps of Permute32 in reverse order, so the inverse of kMulB comes first.
std::uint32_t Unpermute32(std::uint32_t x) {
  x ^= x >> 16;
  x *= InverseOdd(kMulB);
  x ^= x >> 16;
  x *= InverseOdd(kMulA);
  x ^= x >> 16;
  return x;
}

Uuid128 MakeUuid(std::uint64_t seed, std::uint32_t index, std::uint64_t salt) {
  const std::uint64_t h1 = Hash(seed, index, salt);
  const std::uint64_t h2 = Hash(seed, index, salt + 1);
  // Depends on seed and salt but not on the index, so IndexOfUuid can compute it before it knows
  // the index.
  const auto mask = static_cast<std::uint32_t>(Mix(seed ^ salt));
  Uuid128 id;
  id.hi = (h1 & ~0xF000ULL) | 0x4000ULL;  // version 4
  // The top bits 10 mark the UUID variant, 30 hash bits follow, and the index fills the low half.
  id.lo = 0x8000000000000000ULL | ((h2 & 0x3FFFFFFFULL) << 32) | Permute32(index ^ mask);
  return id;
}

// Accepts either letter case and does not check version or variant; `out` changes only on success.
bool ParseUuid(std::string_view text, Uuid128& out) {
  if (text.size() != 36) return false;
  Uuid128 id;
  int nibbles = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    std::uint64_t& half = nibbles < 16 ? id.hi : id.lo;
    half = (half << 4) | static_cast<std::uint64_t>(v);
    ++nibbles;
  }
  out = id;
  return true;
}

bool IndexOfUuid(std::uint64_t seed, std::uint64_t salt, std::string_view text,
                 std::uint32_t& index) {
  Uuid128 id;
  if (!ParseUuid(text, id)) return false;
  const auto mask = static_cast<std::uint32_t>(Mix(seed ^ salt));
  // Any well-formed UUID yields some candidate, so only the comparison below tells whether the id
  // belongs to this seed and salt. The caller must still check the index against its item count.
  const std::uint32_t candidate = Unpermute32(static_cast<std::uint32_t>(id.lo)) ^ mask;
  if (!(MakeUuid(seed, candidate, salt) == id)) return false;
  index = candidate;
  return true;
}

void AppendUuid(std::string& out, const Uuid128& id) {
  AppendHex(out, id.hi >> 32, 8);
  out += '-';
  AppendHex(out, id.hi >> 16, 4);
  out += '-';
  AppendHex(out, id.hi, 4);
  out += '-';
  AppendHex(out, id.lo >> 48, 4);
  out += '-';
  AppendHex(out, id.lo, 12);
}

// Fills from the right and drops higher nibbles: 0x1234 with 2 digits gives "34". AppendUuid
// relies on this when it passes shifted but unmasked halves.
void AppendHex(std::string& out, std::uint64_t value, int digits) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(digits));
  for (int i = digits - 1; i >= 0; --i) {
    out[at + static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
    value >>= 4;
  }
}

void AppendUint(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void AppendInt(std::string& out, std::int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void AppendBase36(std::string& out, std::uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The largest 64-bit value takes 13 base-36 digits.
  char buf[16];
  int n = 0;
  // Digits come out lowest first and are reversed below: 71 is stored as "z1" and appended as
  // "1z". Testing at the end lets 0 produce "0".
  do {
    buf[n++] = kDigits[value % 36];
    value /= 36;
  } while (value != 0);
  while (n > 0) out += buf[--n];
}

}  // namespace agent::sandbox
