#include "sandbox/misp/attribute_types.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace agent::sandbox::misp {
namespace {

// The types a client of this emulator can meet; MISP knows about two hundred more.
constexpr AttributeType kTypes[] = {
    {"ip-src", "Network activity", true},
    {"ip-dst", "Network activity", true},
    {"ip-src|port", "Network activity", true},
    {"ip-dst|port", "Network activity", true},
    {"domain", "Network activity", true},
    {"domain|ip", "Network activity", true},
    {"hostname", "Network activity", true},
    {"url", "Network activity", true},
    {"uri", "Network activity", true},
    {"email-src", "Payload delivery", true},
    {"email-dst", "Network activity", true},
    {"md5", "Payload delivery", true},
    {"sha1", "Payload delivery", true},
    {"sha256", "Payload delivery", true},
    {"filename", "Payload delivery", true},
    {"text", "Other", false},
    {"comment", "Other", false},
    {"other", "Other", false},
    {"link", "External analysis", false},
};

// "domain|ip" is not among these: it is only trimmed and checked for being non-empty.
bool IsSocket(std::string_view type) { return type == "ip-src|port" || type == "ip-dst|port"; }
bool IsAddress(std::string_view type) { return type == "ip-src" || type == "ip-dst"; }

std::string_view Trim(std::string_view text) {
  // The cast is needed because std::isspace is undefined for negative values, which bytes above
  // 127 can have as plain char. The result is a view into the caller's text, not a copy.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An IPv6 address in its compressed form; anything else unchanged.
std::string NormalizeAddress(std::string_view address) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(address);
  in6_addr v6{};
  // "2001:0DB8:0:0::1" becomes "2001:db8::1". A network such as "2001:db8::/32" does not parse as
  // an address and stays as written; IsIp deals with the suffix later.
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return text;
  }
  char out[INET6_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? std::string(out) : text;
}

// "1.2.3.4:80", "[2001:db8::1]:80", "2001:db8::1:80" (the last colon splits) or "ip|port".
std::string NormalizeSocket(std::string_view value) {
  std::string_view address;
  std::string_view port;
  // The order of the cases matters. A bar comes first, so a value already in stored form is split
  // where it should be. Brackets come before the last colon, which would otherwise leave them in
  // the address. In "[2001:db8::1]:80" the "]:" is at 12, so the address is the 11 characters from
  // 1 and the port starts at 14.
  if (const auto bar = value.find('|'); bar != std::string_view::npos) {
    address = value.substr(0, bar);
    port = value.substr(bar + 1);
  } else if (value.starts_with('[') && value.find("]:") != std::string_view::npos) {
    const auto close = value.find("]:");
    address = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
    address = value.substr(0, colon);
    port = value.substr(colon + 1);
  } else {
    // With neither bar nor colon there is nothing to split; CheckValue then reports that the value
    // is not composite.
    return std::string(value);
  }
  return NormalizeAddress(address) + "|" + std::string(port);
}

bool IsIp(std::string_view text) {
  std::string address(text);
  if (const auto slash = address.find('/'); slash != std::string::npos) {
    const std::string_view bits = std::string_view(address).substr(slash + 1);
    int n = -1;
    const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
    if (ec != std::errc() || end != bits.data() + bits.size() || n < 0 || n > 128) return false;
    address.resize(slash);
  }
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 ||
         inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

bool IsPort(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Comparing `end` refuses trailing characters, as in "80a". Empty text and numbers too large for
  // an int already fail in from_chars.
  return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

bool IsHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isxdigit(c) != 0;
         });
}

bool IsDomain(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return false;
  // Characters seen since the last dot. Zero at a dot or at the end means an empty label, so
  // ".com", "a..b" and "a." are refused. "localhost" has already failed for want of a dot.
  std::size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

// Length in hexadecimal digits, two per byte. It also serves as the test for a hash type: no value
// means the type is not a hash.
std::optional<std::size_t> HashLength(std::string_view type) {
  if (type == "md5") return 32;
  if (type == "sha1") return 40;
  if (type == "sha256") return 64;
  return std::nullopt;
}

}  // namespace

std::optional<AttributeType> FindAttributeType(std::string_view name) {
  for (const AttributeType& type : kTypes) {
    // The copy holds views of string literals, so it stays valid without the table.
    if (type.name == name) return type;
  }
  return std::nullopt;
}

std::string NormalizeValue(std::string_view type, std::string_view value) {
  // Trimming comes first for every type, because the address parser does not accept surrounding
  // blanks.
  value = Trim(value);
  if (HashLength(type) || type == "domain" || type == "hostname") return Lower(value);
  if (IsAddress(type)) return NormalizeAddress(value);
  if (IsSocket(type)) return NormalizeSocket(value);
  return std::string(value);
}

std::optional<std::string> CheckValue(std::string_view type, std::string_view value) {
  // Comes before the checks by type, so an empty value gets this message whatever its type.
  if (value.empty()) return "stringNotEmpty";
  if (const auto length = HashLength(type); length && !IsHex(value, *length)) {
    return fmt::format(
        "Checksum has an invalid length or format (expected: {} hexadecimal characters). Please "
        "double check the value or select type \"other\".",
        *length);
  }
  if (IsAddress(type) && !IsIp(value)) return "IP address has an invalid format.";
  if (IsSocket(type)) {
    const auto bar = value.find('|');
    if (bar == std::string_view::npos) {
      return "Composite type found but the value not in the composite (value1|value2) format.";
    }
    if (!IsIp(value.substr(0, bar))) return "IP address has an invalid format.";
    if (!IsPort(value.substr(bar + 1))) {
      return "Port numbers have to be integers between 1 and 65535.";
    }
  }
  if ((type == "domain" || type == "hostname") && !IsDomain(value)) {
    return "Domain name has an invalid format. Please double check the value or select type "
           "\"other\".";
  }
  // Types without a rule above, such as "url", "filename" and "text", accept whatever is not
  // empty.
  return std::nullopt;
}

}  // namespace agent::sandbox::misp
