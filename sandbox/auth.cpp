/*
 * Checks whether a request carries one of the configured credentials, and parses the textual forms
 * those credentials are given in. ParseBasic and ParseHeader split their text at the first colon
 * and return an error for incomplete input. Authorized tries the basic pair, then the token, then
 * the custom header, and a mismatch in one moves on to the next. The first two are compared
 * against the Authorization header through SchemeMatches. Nothing here keeps state between calls.
 */
#include "sandbox/auth.h"

#include <cctype>

namespace agent::sandbox {
namespace {

// Takes three bytes at a time as a 24-bit number and emits four 6-bit indices. A remainder is
// padded with '=': "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==". Empty input gives
// an empty string.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned n =
        static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values other than EOF, which
    // a plain char above 127 can produce.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Compares in time independent of where the first difference lies.
bool SecretEquals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

// "Scheme credentials": the scheme's letter case does not count, the credentials' does.
bool SchemeMatches(std::string_view header, std::string_view scheme, std::string_view secret) {
  // Splits at the first space only, so further spaces belong to the secret. An empty header has no
  // space and never matches.
  const auto space = header.find(' ');
  if (space == std::string_view::npos) return false;
  return EqualsIgnoringCase(header.substr(0, space), scheme) &&
         SecretEquals(header.substr(space + 1), secret);
}

}  // namespace

Result<Credentials::Basic> ParseBasic(std::string_view text) {
  const auto colon = text.find(':');
  // Both sides must be non-empty. "a:b:c" gives user "a" and password "b:c", so a user name cannot
  // contain a colon.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return Err("basic credentials must be user:password");
  }
  return Credentials::Basic{std::string(text.substr(0, colon)),
                            std::string(text.substr(colon + 1))};
}

Result<Credentials::Header> ParseHeader(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) {
    return Err("a credential header must be Name:Value");
  }
  std::string name(text.substr(0, colon));
  // ":abc" therefore yields the header Authorization with value "abc". The value is kept as
  // written, including a space after the colon.
  if (name.empty()) name = "Authorization";
  return Credentials::Header{std::move(name), std::string(text.substr(colon + 1))};
}

bool Authorized(const Credentials& credentials, const httplib::Request& req) {
  if (credentials.empty()) return true;
  const std::string authorization = req.get_header_value("Authorization");
  if (credentials.basic &&
      SchemeMatches(authorization, "Basic",
                    Base64(credentials.basic->user + ":" + credentials.basic->password))) {
    return true;
  }
  if (credentials.token) {
    const std::string& token = *credentials.token;
    const auto space = token.find(' ');
    // A token "Key abc" expects scheme "Key" and secret "abc", while "abc" alone expects Bearer.
    const bool ok =
        space == std::string::npos
            ? SchemeMatches(authorization, "Bearer", token)
            : SchemeMatches(authorization, token.substr(0, space), token.substr(space + 1));
    if (ok) return true;
  }
  if (credentials.header && req.has_header(credentials.header->name) &&
      SecretEquals(req.get_header_value(credentials.header->name), credentials.header->value)) {
    return true;
  }
  return false;
}

}  // namespace agent::sandbox
