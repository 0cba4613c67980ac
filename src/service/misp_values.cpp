/*
 * Rewrites a value by its attribute type so that different spellings of it compare equal as text.
 * StoredMISPValue trims first, then applies at most one rewrite; sockets reuse the address rewrite
 * for their host part. UpdateAttributes passes both wanted and listed values through it, so a mere
 * difference in spelling neither creates nor deletes an attribute.
 */
#include "service/misp_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace agent::service {
namespace {

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsAddressType(std::string_view type) { return type == "ip-src" || type == "ip-dst"; }
bool IsSocketType(std::string_view type) { return type == "ip-src|port" || type == "ip-dst|port"; }
bool IsLowerCased(std::string_view type) {
  return type == "md5" || type == "sha1" || type == "sha256" || type == "domain" ||
         type == "hostname";
}

/// An IPv6 address in its compressed lower-case form; anything else unchanged.
std::string Address(std::string_view address) {
  // inet_pton needs a null-terminated string, which a view does not promise.
  const std::string text(address);
  in6_addr v6{};
  // "2001:DB8:0:0:0:0:0:1" parses and becomes "2001:db8::1".
  if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return text;
  }
  char out[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? std::string(out) : text;
}

/// "address|port" of "address|port", "[v6]:port" or "address:port" (the last colon splits).
std::string Socket(std::string_view value) {
  std::string_view address;
  std::string_view port;
  // The bar is tested first because "2001:db8::1|80" also has colons: splitting at the last one
  // would give "2001:db8:" and "1|80".
  if (const auto bar = value.find('|'); bar != std::string_view::npos) {
    address = value.substr(0, bar);
    port = value.substr(bar + 1);
  } else if (const auto close = value.find("]:"); value.starts_with('[') && close != value.npos) {
    // In "[2001:db8::1]:80" close is 12, so the address is the 11 characters from index 1 and the
    // port starts at 14.
    address = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
    address = value.substr(0, colon);
    port = value.substr(colon + 1);
  } else {
    // Without a separator there is no port, so no bar is added.
    return std::string(value);
  }
  return Address(address) + "|" + std::string(port);
}

}  // namespace

std::string StoredMISPValue(std::string_view type, std::string_view value) {
  value = Trim(value);
  if (IsLowerCased(type)) return Lower(value);
  if (IsAddressType(type)) return Address(value);
  if (IsSocketType(type)) return Socket(value);
  return std::string(value);
}

}  // namespace agent::service
