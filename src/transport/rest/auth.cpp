/*
 * Checks configured credentials and turns them into at most one request header. SetAuth visits the
 * variant and overload resolution picks the Apply for the type it holds, so a new alternative
 * needs an Apply of its own before this compiles.
 */
#include "transport/rest/auth.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      chunk = chunk << 8 | (j < n ? static_cast<unsigned char>(in[i + j]) : 0u);
    }
    // A group of n input bytes fills n + 1 characters and the rest is padding: "M" alone gives
    // "TQ==".
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 0x3f] : '=';
    }
  }
  return out;
}

// Adjacent, leading and trailing spaces produce empty parts, and empty text produces one empty
// part; the token check relies on this to reject them.
std::vector<std::string_view> SplitAtSpaces(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto space = text.find(' ', start);
    // At the last part `space` is npos, and substr clips the oversized length to the end of the
    // text.
    parts.push_back(text.substr(start, space - start));
    if (space == std::string_view::npos) return parts;
    start = space + 1;
  }
}

Result<std::optional<Header>> Apply(const NoAuthentication&) { return std::nullopt; }

Result<std::optional<Header>> Apply(const BasicAuthentication& auth) {
  if (auth.username.empty() || auth.password.empty()) return Err(ErrInvalidBasicAuth());
  return Header{"Authorization", "Basic " + Base64(auth.username + ":" + auth.password)};
}

Result<std::optional<Header>> Apply(const HeaderAuthentication& auth) {
  if (auth.value.empty()) return Err(ErrInvalidHeaderAuth());
  return Header{auth.name.empty() ? "Authorization" : CanonicalHeaderName(auth.name), auth.value};
}

Result<std::optional<Header>> Apply(const TokenAuthentication& auth) {
  const auto parts = SplitAtSpaces(auth.token);
  std::string_view scheme = "Bearer";
  std::string_view token;
  if (parts.size() == 1) {
    token = parts[0];
  } else if (parts.size() == 2) {
    scheme = parts[0];
    token = parts[1];
  } else {
    return Err(ErrInvalidToken());
  }
  // Catches "", " abc" and "abc ", whose part counts are acceptable but which lack a scheme or a
  // token.
  if (scheme.empty() || token.empty()) return Err(ErrInvalidToken());
  return Header{"Authorization", std::string(scheme) + " " + std::string(token)};
}

}  // namespace

Result<std::optional<Header>> SetAuth(const Authentication& authentication) {
  return std::visit([](const auto& auth) { return Apply(auth); }, authentication);
}

std::string CanonicalHeaderName(std::string_view name) {
  const bool valid = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
  std::string out(name);
  if (!valid) return out;
  bool upper = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    // Only a hyphen raises the next letter, and the others are lowered: "X-API-key" becomes
    // "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

}  // namespace agent::rest
