#include "domain/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace agent::domain {
namespace {

// Where each byte's two hex digits start in the canonical text, and where its dashes are.
constexpr std::array<std::uint8_t, 16> kDigitsAt = {0,  2,  4,  6,  9,  11, 14, 16,
                                                    19, 21, 24, 26, 28, 30, 32, 34};
constexpr std::array<std::uint8_t, 4> kDashesAt = {8, 13, 18, 23};

constexpr std::uint8_t kNotHex = 0xFF;

/// The value of every hex digit, either case; kNotHex for any other byte. A table, since ids are
/// parsed for every stored indicator read.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotHex);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<std::uint8_t>(10 + i);
    values['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return values;
}();

std::uint8_t HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

void FillRandom(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source (seccomp, very old kernel): fall back to the library's device.
      std::random_device device;
      for (; size > 0; --size) *out++ = static_cast<std::uint8_t>(device());
    }
  }
}

}  // namespace

Result<UUID> UUID::Parse(std::string_view text) {
  if (text.size() != 36) return Err(Errorf("invalid UUID length: {}", text.size()));
  bool valid = true;
  for (const std::uint8_t at : kDashesAt) valid &= text[at] == '-';
  Bytes bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    const std::uint8_t hi = HexValue(text[kDigitsAt[b]]);
    const std::uint8_t lo = HexValue(text[kDigitsAt[b] + 1]);
    valid &= hi != kNotHex && lo != kNotHex;
    bytes[b] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  if (!valid) return Err(Errorf("invalid UUID format: \"{}\"", text));
  return UUID(bytes);
}

UUID UUID::NewRandom() {
  Bytes bytes{};
  FillRandom(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return UUID(bytes);
}

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace agent::domain

std::size_t std::hash<agent::domain::UUID>::operator()(
    const agent::domain::UUID& id) const noexcept {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::memcpy(&hi, id.bytes().data(), 8);
  std::memcpy(&lo, id.bytes().data() + 8, 8);
  return static_cast<std::size_t>(hi ^ (lo * 0x9E3779B97F4A7C15ULL));
}
