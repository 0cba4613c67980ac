/*
 * Translates between NAD's JSON and the domain records. The encoders return finished body texts.
 * DecodeNADLists parses a search answer and passes it to DecodePage, which calls DecodeList for
 * each element; the first bad member ends the decoding, and each level adds its context to the
 * error. NADErrorOf reads failed answers and always produces an error, falling back to the HTTP
 * status.
 */
#include "transport/rest/nad_records.h"

#include <cmath>

#include "domain/errors.h"
#include "json/json.h"
#include "transport/rest/status_text.h"

namespace agent::rest {
namespace {

/// A text member: absent or null leaves `out` as it is.
Status ReadText(const json::Map& object, std::string_view key, std::string& out) {
  const json::Value* value = object.Find(key);
  if (value == nullptr || value->IsNull()) return {};
  if (!value->IsString()) return Err(Errorf("\"{}\": expected a text", key));
  out = *value->AsString();
  return {};
}

/// A whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> WholeNumber(const json::Value& value) {
  const double* number = value.AsNumber();
  // The size test keeps the cast defined, as 9.0e18 lies just under the signed 64-bit limit of
  // about 9.22e18. It also rejects infinity, which equals its own truncation; NaN fails the
  // comparison with itself.
  if (number == nullptr || std::trunc(*number) != *number || std::abs(*number) > 9.0e18) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*number);
}

Result<domain::NADList> DecodeList(const json::Value& value) {
  domain::NADList list;
  // A null element becomes a list with default members, so it still takes a place in the page's
  // results.
  if (value.IsNull()) return list;
  const json::Map* object = value.AsMap();
  if (object == nullptr) return Err(Error("expected a list object"));
  AGENT_TRY(ReadText(*object, "external_key", list.ExternalKey));
  AGENT_TRY(ReadText(*object, "name", list.Name));
  AGENT_TRY(ReadText(*object, "color", list.Color));
  AGENT_TRY(ReadText(*object, "type", list.Type));
  return list;
}

// Missing or null members keep their defaults, so {} decodes to a default page. "next" and
// "previous" are only stored; nothing here follows them.
Result<domain::NADLists> DecodePage(const json::Map& object) {
  domain::NADLists page;
  if (const json::Value* count = object.Find("count"); count != nullptr && !count->IsNull()) {
    const std::optional<std::int64_t> whole = WholeNumber(*count);
    if (!whole) return Err(Error("\"count\": expected an integer"));
    page.Count = *whole;
  }
  AGENT_TRY(ReadText(object, "next", page.Next));
  AGENT_TRY(ReadText(object, "previous", page.Previous));
  const json::Value* results = object.Find("results");
  if (results == nullptr || results->IsNull()) return page;
  if (!results->IsList()) return Err(Error("\"results\": expected a list"));
  page.Results.reserve(results->AsList()->size());
  for (std::size_t i = 0; i < results->AsList()->size(); ++i) {
    auto list = DecodeList((*results->AsList())[i]);
    // Elements count from zero, so a fault in the first one is reported as element 0.
    if (!list) return Err(Wrapf(list.error(), "\"results\": element {}", i));
    page.Results.push_back(*std::move(list));
  }
  return page;
}

}  // namespace

std::string EncodeNADList(const domain::NADList& list) {
  return json::Encode(json::Map{{"color", list.Color},
                                {"external_key", list.ExternalKey},
                                {"name", list.Name},
                                {"type", list.Type}});
}

std::string EncodeNADIndicators(const std::vector<domain::NADIndicator>& indicators) {
  std::string out = "[";
  for (const auto& indicator : indicators) {
    // The opening bracket makes the size 1, so anything longer means an element came before and a
    // comma is due. Values "a" and "b" give [{"value":"a"},{"value":"b"}], and an empty vector
    // gives [].
    if (out.size() > 1) out += ',';
    out += R"({"value":)";
    json::AppendQuoted(out, indicator.Value);
    out += '}';
  }
  out += ']';
  return out;
}

std::string EncodeNADValues(const std::vector<std::string>& values) {
  std::string out = "[";
  for (const auto& value : values) {
    if (out.size() > 1) out += ',';
    // AppendQuoted adds the quotes, so the values must be passed in raw.
    json::AppendQuoted(out, value);
  }
  out += ']';
  return out;
}

Result<std::optional<domain::NADLists>> DecodeNADLists(std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed) return Err(Error::Wrap("decode nad lists", parsed.error()));
  // Null means no page at all, which callers can tell apart from a page without results.
  if (parsed->IsNull()) return std::optional<domain::NADLists>();
  const json::Map* object = parsed->AsMap();
  if (object == nullptr) return Err(Error("decode nad lists: expected a JSON object"));
  auto page = DecodePage(*object);
  if (!page) return Err(Error::Wrap("decode nad lists", page.error()));
  return std::optional<domain::NADLists>(*std::move(page));
}

Error NADErrorOf(const Response& response) {
  if (response.IsJSON()) {
    if (auto parsed = json::Parse(response.body); parsed && parsed->IsMap()) {
      const json::Map& object = *parsed->AsMap();
      const json::Value* code = object.Find("code");
      // Only a whole JSON number counts as NAD's code: 7 is taken, while "7" or 7.5 leads to the
      // fallback below, as does a body that fails to parse.
      if (const auto whole = code != nullptr ? WholeNumber(*code) : std::nullopt) {
        domain::NADError error{.Code = *whole};
        // Members of another kind are left at their defaults: the code alone identifies it.
        (void)ReadText(object, "message", error.Message);
        (void)ReadText(object, "details", error.Details);
        return Error::From(std::move(error));
      }
    }
  }
  // Here Code holds the HTTP status, whereas above it holds NAD's own code, so the same number can
  // mean different things.
  return Error::From(domain::NADError{.Code = response.status,
                                      .Message = std::string(StatusText(response.status))});
}

}  // namespace agent::rest
