/*
 * Checks the error records of the services the program talks to, and the UUID type that some of
 * them carry. Each record builds its own text in Error(); Error::From packs a record into a
 * general Error, Error::Wrap adds context around it, and As finds the record again by its type.
 * The list types CTErrors and CTResponses are reduced to their first entry by First(). The UUID
 * tests cover parsing, the lower-case text form and random creation.
 */
#include "domain/errors.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace agent::domain {
namespace {

TEST(ErrorRecords, Texts) {
  // Parsed from upper case on purpose: the indicator error row below expects lower case, so it
  // also shows that the text form is canonical.
  const auto id = *UUID::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // Empty parts vanish together with their separator. MISPError joins message, URL and name in
  // that order, so "refused" and "Event" without a URL give "refused: Event", and an empty record
  // gives an empty text.
  const Case cases[] = {
      {"api error ignores description and params",
       APIError{404, "not found", "no such feed", {{"id", "1"}}}.Error(), "404 not found"},
      {"nad error without details", NADError{400, "bad request", ""}.Error(), "400 bad request"},
      {"nad error with details", NADError{400, "bad request", "no list"}.Error(),
       "400 bad request: no list"},
      {"misp error with only a name", MISPError{.Name = "Event"}.Error(), "Event"},
      {"misp error with message and name", MISPError{.Name = "Event", .Message = "refused"}.Error(),
       "refused: Event"},
      {"misp error with all three",
       MISPError{.Name = "Event", .Message = "refused", .URL = "/events/add"}.Error(),
       "refused: /events/add: Event"},
      {"misp error empty", MISPError{}.Error(), ""},
      {"ct error without reason", CTError{"error", ""}.Error(), "error"},
      {"ct error with reason", CTError{"error", "bad supplier"}.Error(), "error: bad supplier"},
      {"indicator error", IndicatorError{id, "refused"}.Error(),
       "0f8fad5b-d9cb-469f-a165-70867728950e: refused"},
      {"app error", AppError<std::vector<int>>{"partial", {1, 2}}.Error(), "partial"},
      {"type assertion", ErrTypeAssert("agent.FeedsDBGenerator", "agent.NADSink").message(),
       "type assertion failed: expected agent.FeedsDBGenerator, got agent.NADSink"},
      {"type assertion of an interface", ErrTypeAssert(kNilTypeName, "agent.NADSink").message(),
       "type assertion failed: expected <nil>, got agent.NADSink"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ErrorRecords, DuplicateAttributeNeedsTheExactTextUnderValue) {
  const std::string dup = "A similar attribute already exists for this event.";
  struct Case {
    std::map<std::string, std::vector<std::string>> errors;
    bool want;
  };
  // The text may stand anywhere in the list under "value", as the first row shows with it in
  // second place. It must match in full: one trailing space, or the same text under "type", is no
  // duplicate.
  const Case cases[] = {
      {{{"value", {"other", dup}}}, true},
      {{{"type", {dup}}}, false},
      {{{"value", {dup + " "}}}, false},
      {{{"value", {}}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    MISPError err;
    err.Errors = c.errors;
    EXPECT_EQ(err.IsDuplicateAttribute(), c.want) << err.Errors.size();
  }
}

TEST(ErrorRecords, FirstOfCyberTraceLists) {
  EXPECT_FALSE(CTErrors{}.First().has_value());
  const CTErrors errors{{"error", "first"}, {"error", "second"}};
  auto first = errors.First();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message(), "error: first");
  // First() on CTErrors returns a general Error, yet the typed record stays reachable through As.
  // First() on CTResponses gives the response itself.
  ASSERT_NE(first->As<CTError>(), nullptr);
  EXPECT_EQ(first->As<CTError>()->Reason, "first");

  EXPECT_FALSE(CTResponses{}.First().has_value());
  const CTResponses responses{{"partial", {{"1.2.3.4", "invalid"}}}, {"ok", {}}};
  EXPECT_EQ(responses.First(), (CTResponse{"partial", {{"1.2.3.4", "invalid"}}}));
}

TEST(ErrorRecords, RecognisedByKindThroughWrapping) {
  // As looks through the added context to the record inside. Asking for another kind gives a null
  // pointer, so callers can try several kinds in turn.
  const Error api = Error::Wrap("get feeds", Error::From(APIError{502, "bad gateway"}));
  ASSERT_NE(api.As<APIError>(), nullptr);
  EXPECT_EQ(api.As<APIError>()->Status, 502);
  EXPECT_EQ(api.As<NADError>(), nullptr);

  using Refused = AppError<std::vector<IndicatorError>>;
  const auto id = UUID::NewRandom();
  const Error app = Error::Wrap("send", Error::From(Refused{"partial", {{id, "no"}}}));
  const Refused* data = app.As<Refused>();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetData().size(), 1u);
  EXPECT_EQ(data->GetData()[0].ID, id);
  // An AppError of another data type is another kind.
  EXPECT_EQ(app.As<AppError<std::vector<CTErrorIndicator>>>(), nullptr);

  const Error assertion = ErrTypeAssert("a", "b");
  ASSERT_NE(assertion.As<TypeAssertError>(), nullptr);
  EXPECT_EQ(assertion.As<TypeAssertError>()->Received, "b");
}

TEST(UUIDs, ParseFormatAndRandom) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The accepted form is 36 characters with hyphens between groups of 8, 4, 4, 4 and 12 hex
  // digits, in either letter case. The refused rows each break one rule: no hyphens, a digit
  // short, an underscore for a hyphen, the non-hex "g", and no text at all. The all-zero UUID
  // parses and is reported by IsNil().
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = UUID::Parse(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      std::string lower(c.text);
      // The cast matters because tolower is undefined for negative values other than EOF, which a
      // plain char can hold.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(id->String(), lower);
    }
  }
  EXPECT_TRUE(UUID::Parse("00000000-0000-0000-0000-000000000000")->IsNil());

  std::unordered_set<UUID> seen;
  for (int i = 0; i < 1000; ++i) {
    const UUID id = UUID::NewRandom();
    const std::string text = id.String();
    // With groups of 8 and 4 digits and two hyphens in front, the third group starts at index 14;
    // the fourth follows at 14 + 4 + 1 = 19.
    EXPECT_EQ(text[14], '4') << text;                                          // version 4
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // RFC 4122
    EXPECT_EQ(UUID::Parse(text), id);
    seen.insert(id);
  }
  // A repeated UUID would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace agent::domain
