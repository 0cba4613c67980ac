/*
 * Pins how configured credentials become a request header and how header names are normalised.
 * Both tests walk a table: SetAuth gives a header, no header or an error, and CanonicalHeaderName
 * gives a name. The checks on SetAuth peel its result from the outside in, error first, then the
 * optional, then name and value, because an inner layer may only be read once the outer one holds.
 */
#include "transport/rest/auth.h"

#include <gtest/gtest.h>

#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

TEST(SetAuth, TurnsEachCredentialVariantIntoItsHeaderOrError) {
  struct Case {
    const char* why;
    Authentication authentication;
    // Empty with a null error means success without a header, as for NoAuthentication; empty with
    // an error set means a refusal.
    std::optional<Header> header;
    const Error* error;
  };
  const Case cases[] = {
      {"no credentials", NoAuthentication{}, std::nullopt, nullptr},
      {"basic", BasicAuthentication{"user", "pa:ss"},
       Header{"Authorization", "Basic dXNlcjpwYTpzcw=="}, nullptr},
      {"basic, empty user", BasicAuthentication{"", "p"}, std::nullopt, &ErrInvalidBasicAuth()},
      {"basic, empty password", BasicAuthentication{"u", ""}, std::nullopt, &ErrInvalidBasicAuth()},
      {"token of one word", TokenAuthentication{"abc.def"},
       Header{"Authorization", "Bearer abc.def"}, nullptr},
      {"scheme and token", TokenAuthentication{"Token xyz"}, Header{"Authorization", "Token xyz"},
       nullptr},
      {"three words", TokenAuthentication{"a b c"}, std::nullopt, &ErrInvalidToken()},
      {"trailing space", TokenAuthentication{"abc "}, std::nullopt, &ErrInvalidToken()},
      {"leading space", TokenAuthentication{" abc"}, std::nullopt, &ErrInvalidToken()},
      {"two spaces", TokenAuthentication{"Bearer  abc"}, std::nullopt, &ErrInvalidToken()},
      {"empty token", TokenAuthentication{""}, std::nullopt, &ErrInvalidToken()},
      {"header without name", HeaderAuthentication{"", "secret"}, Header{"Authorization", "secret"},
       nullptr},
      {"header name canonicalised", HeaderAuthentication{"x-API-key", "k"},
       Header{"X-Api-Key", "k"}, nullptr},
      {"header without value", HeaderAuthentication{"X-Key", ""}, std::nullopt,
       &ErrInvalidHeaderAuth()},
      {"header without name or value", HeaderAuthentication{"", ""}, std::nullopt,
       &ErrInvalidHeaderAuth()},
  };
  for (const auto& c : cases) {
    auto result = SetAuth(c.authentication);
    if (c.error != nullptr) {
      ASSERT_FALSE(result) << c.why;
      EXPECT_TRUE(result.error().Is(*c.error)) << c.why << ": " << result.error().message();
      continue;
    }
    ASSERT_TRUE(result) << c.why << ": " << result.error().message();
    // Comparing presence first keeps the dereferences below valid: once it holds, a header in the
    // case implies one in the result.
    ASSERT_EQ(result->has_value(), c.header.has_value()) << c.why;
    if (c.header) {
      EXPECT_EQ((*result)->name, c.header->name) << c.why;
      EXPECT_EQ((*result)->value, c.header->value) << c.why;
    }
  }
}

// Only a dash starts a new word, so x_token becomes X_token, while X-API-KEY becomes X-Api-Key
// with its other letters lowered. The space makes "bad name" invalid, and it comes back unchanged.
TEST(CanonicalHeaderName, CapitalisesEachDashSeparatedWordUnlessTheNameIsInvalid) {
  const std::pair<const char*, const char*> cases[] = {
      {"authorization", "Authorization"}, {"x-api-key", "X-Api-Key"},
      {"X-API-KEY", "X-Api-Key"},         {"x_token", "X_token"},
      {"bad name", "bad name"},           {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CanonicalHeaderName(in), out) << in;
}

}  // namespace
}  // namespace agent::rest
