/*
 * Turns answer bodies into records by two routes. The page decoders share DecodeArray, which
 * checks the nesting, validates the whole text and then walks the array on demand, handing each
 * object to a record decoder. That decoder lists member names with their target fields, and
 * ReadMembers fills them in the order the document gives them. The feed tree is instead parsed
 * into json values first and then walked by DecodeTreeItem and DecodeTreeItems, which call each
 * other. Errors gain context on the way up, such as the element's index and the operation.
 */
#include "transport/rest/page_decode.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::rest {
namespace {

namespace od = simdjson::ondemand;

Error JSONError(simdjson::error_code code) { return Error(simdjson::error_message(code)); }

/// Refuses input nested deeper than kMaxNesting, counting brackets outside strings.
Status CheckNesting(std::string_view body) {
  // Only depth is judged: a closing bracket at depth 0 is ignored and "[}" passes, because the
  // form of the text is left to the parse that follows.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth 128 still passes; the bracket that would open level 129 is refused.
      if (++depth > kMaxNesting) return Err(Errorf("nesting deeper than {} levels", kMaxNesting));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

/// The JSON type of `value`.
Result<od::json_type> TypeOf(od::value& value) {
  od::json_type type{};
  if (auto code = value.type().get(type)) return Err(JSONError(code));
  return type;
}

/// Text of a string value; a null gives the empty text.
Result<std::string> ReadText(od::value& value, std::string_view key) {
  AGENT_TRY_ASSIGN(const od::json_type type, TypeOf(value));
  if (type == od::json_type::null) return std::string();
  if (type != od::json_type::string) return Err(Errorf("\"{}\": expected a text", key));
  // The view points into the parser's own buffer, so the text is copied before it leaves this
  // function.
  std::string_view text;
  if (auto code = value.get_string().get(text)) return Err(JSONError(code));
  return std::string(text);
}

/// An unsigned integer; a null gives 0.
Result<std::uint64_t> ReadUnsigned(od::value& value, std::string_view key) {
  AGENT_TRY_ASSIGN(const od::json_type type, TypeOf(value));
  if (type == od::json_type::null) return std::uint64_t{0};
  std::uint64_t number = 0;
  // -1, 1.5 and 2^64 are JSON numbers too; get_uint64 fails on them, and they get the same error
  // as a value of another type.
  if (type != od::json_type::number || value.get_uint64().get(number)) {
    return Err(Errorf("\"{}\": expected an unsigned integer", key));
  }
  return number;
}

/// Microseconds of an RFC 3339 text; a null, or a time before the epoch, gives 0.
Result<std::int64_t> ReadTime(od::value& value, std::string_view key) {
  AGENT_TRY_ASSIGN(const od::json_type type, TypeOf(value));
  if (type == od::json_type::null) return std::int64_t{0};
  // ReadText looks at the type again, and that is what rejects a number or a list here; looking at
  // the type does not consume the value.
  AGENT_TRY_ASSIGN(const std::string text, ReadText(value, key));
  AGENT_TRY_ASSIGN(const std::int64_t micros, rfc3339::ParseMicros(text));
  return std::max<std::int64_t>(micros, 0);
}

// Declared ahead because ReadInto calls it, while it comes back to ReadMembers through
// DecodeCategory. The recursion stops after one level, since DecodeCategory names no member that
// holds categories.
Result<std::vector<DomainsCategory>> DecodeCategories(od::value& value);

/// A record field that holds an RFC 3339 member as microseconds since the epoch.
struct TimeField {
  // The wrapper gives times a type of their own, by which std::visit selects ReadTime.
  std::int64_t* micros = nullptr;
};

/// One member of a JSON object and the record field it is read into; the field's kind picks
/// the reader.
struct Member {
  std::string_view key;
  // Points into the record being decoded, which must stay in place until ReadMembers returns.
  std::variant<std::string*, std::uint64_t*, TimeField, std::vector<DomainsCategory>*> field;
};

// T is deduced from both arguments, so a field whose type differs from its reader's result does
// not compile. On an error the field keeps what it held before.
template <class T>
Status Store(T& field, Result<T> read) {
  if (!read) return Err(read.error());
  field = *std::move(read);
  return {};
}

Status ReadInto(od::value& value, std::string_view key, std::string* field) {
  return Store(*field, ReadText(value, key));
}
Status ReadInto(od::value& value, std::string_view key, std::uint64_t* field) {
  return Store(*field, ReadUnsigned(value, key));
}
Status ReadInto(od::value& value, std::string_view key, TimeField field) {
  return Store(*field.micros, ReadTime(value, key));
}
// The key is not needed, as DecodeCategories names the member in its own errors.
Status ReadInto(od::value& value, std::string_view /*key*/, std::vector<DomainsCategory>* field) {
  return Store(*field, DecodeCategories(value));
}

/// Reads the members of `object` named in `members` into their fields; other members are
/// skipped, and of a repeated member the last one counts.
Status ReadMembers(od::object& object, std::initializer_list<Member> members) {
  for (auto field : object) {
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return Err(JSONError(code));
    od::value value;
    if (auto code = field.value().get(value)) return Err(JSONError(code));
    const auto member = std::find_if(members.begin(), members.end(),
                                     [key](const Member& m) { return m.key == key; });
    // The value is left unread; the iterator steps over it when it moves to the next member.
    if (member == members.end()) continue;
    // A later duplicate overwrites the field, even with a null: {"name":"a","name":null} ends with
    // an empty name. A member that never appears leaves its field untouched, so the record's
    // defaults stand.
    AGENT_TRY(std::visit([&](auto target) { return ReadInto(value, key, target); }, member->field));
  }
  return {};
}

// These four characters are all the whitespace JSON has. The raw text of an object can run on to
// the next token, so in "{...} ,]" or before a line break it ends in space that is not part of the
// object.
std::string_view TrimTrailingSpace(std::string_view raw) {
  while (!raw.empty() &&
         (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  return raw;
}

Result<domain::FeedIndicator> DecodeIndicator(od::object& object) {
  std::string_view raw;
  if (auto code = object.raw_json().get(raw)) return Err(JSONError(code));
  // Taking the raw text consumed the object, so it must be rewound before ReadMembers can iterate
  // it.
  if (auto code = object.reset().error()) return Err(JSONError(code));

  domain::FeedIndicator feed;
  // A copy, because `raw` points into the padded buffer that DecodeArray frees when it returns.
  feed.Body = std::string(TrimTrailingSpace(raw));
  std::string id;
  AGENT_TRY(ReadMembers(object, {{"id", &id},
                                 {"type", &feed.Type},
                                 {"value", &feed.Value},
                                 {"zone", &feed.Zone},
                                 {"updated_at", TimeField{&feed.UpdatedAt}}}));
  // The id is read as plain text first because it may come in several spellings. An absent or null
  // id reaches ParseAnyUUID as empty text.
  AGENT_TRY_ASSIGN(feed.ID, ParseAnyUUID(id));
  return feed;
}

/// Checks that the whole document is valid JSON. On-demand decoding reads only the members it
/// asks for and skips the rest unchecked, so a malformed value in a member nobody reads would
/// otherwise pass and be stored as part of a body.
Status Validate(const simdjson::padded_string& padded) {
  // The parser keeps its buffers between calls, which saves allocations page after page; one per
  // thread, since a parser cannot serve two threads at once. The parsed tree itself is not used,
  // only the error code.
  thread_local simdjson::dom::parser validator;
  if (auto code = validator.parse(padded).error()) return Err(JSONError(code));
  return {};
}

/// Iterates the elements of a top-level JSON array, skipping nulls; `decode` gets each object.
/// The whole body must be valid JSON, read or not.
template <class Record, class DecodeFn>
Result<std::vector<Record>> DecodeArray(std::string_view body, std::string_view what,
                                        const DecodeFn& decode) {
  // Must come first: it is a flat loop without recursion, so it can judge any input before a
  // parser sees it.
  if (auto nested = CheckNesting(body); !nested) return Err(Error::Wrap(what, nested.error()));
  // simdjson reads a little past the end of its input, so the body is copied into a buffer with
  // padding. Document, array and raw texts refer to this copy and to the parser, so both must
  // outlive the loop below.
  const simdjson::padded_string padded(body);
  if (auto valid = Validate(padded); !valid) return Err(Error::Wrap(what, valid.error()));
  od::parser parser;
  od::document doc;
  od::array array;
  if (auto code = parser.iterate(padded).get(doc)) return Err(Wrapf(JSONError(code), "{}", what));
  if (doc.get_array().get(array)) return Err(Errorf("{}: expected a JSON array", what));

  std::vector<Record> records;
  // Counts nulls as well, so the index in an error is the position in the received array: in
  // [null, {...}, 5] the 5 is reported as element 2.
  std::size_t index = 0;
  for (auto element : array) {
    od::value value;
    od::json_type type{};
    if (auto code = element.get(value)) return Err(Wrapf(JSONError(code), "{}", what));
    if (auto code = value.type().get(type)) return Err(Wrapf(JSONError(code), "{}", what));
    if (type != od::json_type::null) {
      od::object object;
      if (type != od::json_type::object || value.get_object().get(object)) {
        return Err(Errorf("{}: element {}: expected a JSON object", what, index));
      }
      auto record = decode(object);
      // One failing element drops the records decoded so far; callers get the full page or an
      // error.
      if (!record) return Err(Wrapf(record.error(), "{}: element {}", what, index));
      records.push_back(*std::move(record));
    }
    ++index;
  }
  return records;
}

Result<DomainsCategory> DecodeCategory(od::object& object) {
  DomainsCategory category;
  AGENT_TRY(ReadMembers(object, {{"id", &category.ID},
                                 {"name", &category.Name},
                                 {"description", &category.Description},
                                 {"group_name", &category.GroupName},
                                 {"group_id", &category.GroupID}}));
  return category;
}

// A null in place of the list gives no categories, but a null inside the list is an error, unlike
// the null elements that DecodeArray skips.
Result<std::vector<DomainsCategory>> DecodeCategories(od::value& value) {
  AGENT_TRY_ASSIGN(const od::json_type type, TypeOf(value));
  std::vector<DomainsCategory> categories;
  if (type == od::json_type::null) return categories;
  od::array array;
  if (type != od::json_type::array || value.get_array().get(array)) {
    return Err(Error("\"categories\": expected a list"));
  }
  for (auto element : array) {
    od::object object;
    if (element.get_object().get(object)) {
      return Err(Error("\"categories\": expected a list of objects"));
    }
    AGENT_TRY_ASSIGN(auto category, DecodeCategory(object));
    categories.push_back(std::move(category));
  }
  return categories;
}

// The two times are passed without TimeField, so they are not parsed as RFC 3339 here; the type of
// the record's field picks the reader.
Result<Domain> DecodeDomain(od::object& object) {
  Domain domain;
  AGENT_TRY(ReadMembers(object, {{"fqdn", &domain.Fqdn},
                                 {"original_fqdn", &domain.OriginalFqdn},
                                 {"categories", &domain.Categories},
                                 {"updated_at", &domain.UpdatedAt},
                                 {"last_categorized_at", &domain.LastCategorizedAt}}));
  return domain;
}

/// An optional text member of a catalogue item; null counts as absent.
Result<std::optional<std::string>> OptionalText(const json::Map& item, std::string_view key) {
  const json::Value* value = item.Find(key);
  // Empty text is still present: "" gives an optional holding an empty string, not an empty
  // optional.
  if (value == nullptr || value->IsNull()) return std::optional<std::string>();
  if (!value->IsString()) return Err(Errorf("\"{}\": expected a text", key));
  return std::optional<std::string>(*value->AsString());
}

// DecodeTreeItem and this function call each other, once per level of the catalogue. CheckNesting
// bounds that: the root object takes one level of nesting and each level of feeds two, a list and
// an object, so at most 63 levels of feeds fit into 128.
Result<std::vector<FeedsTreeItem>> DecodeTreeItems(const json::Map& parent);

Result<FeedsTreeItem> DecodeTreeItem(const json::Value& value) {
  const json::Map* item = value.AsMap();
  if (item == nullptr) return Err(Error("expected a feed object"));
  FeedsTreeItem feed;
  AGENT_TRY_ASSIGN(const auto id, OptionalText(*item, "id"));
  AGENT_TRY_ASSIGN(const auto name, OptionalText(*item, "name"));
  // For the id and the name, absent and empty become the same; the parent and the description
  // below keep the difference.
  feed.ID = id.value_or("");
  feed.Name = name.value_or("");
  AGENT_TRY_ASSIGN(feed.ParentID, OptionalText(*item, "parent_id"));
  AGENT_TRY_ASSIGN(feed.Description, OptionalText(*item, "description"));
  AGENT_TRY_ASSIGN(feed.Feeds, DecodeTreeItems(*item));
  return feed;
}

/// The "feeds" member of an object: absent or null gives no feeds.
Result<std::vector<FeedsTreeItem>> DecodeTreeItems(const json::Map& parent) {
  std::vector<FeedsTreeItem> feeds;
  const json::Value* list = parent.Find("feeds");
  if (list == nullptr || list->IsNull()) return feeds;
  if (!list->IsList()) return Err(Error("\"feeds\": expected a list"));
  for (const json::Value& element : *list->AsList()) {
    // A failure at any depth ends the whole walk, so no partial tree is returned.
    AGENT_TRY_ASSIGN(auto feed, DecodeTreeItem(element));
    feeds.push_back(std::move(feed));
  }
  return feeds;
}

}  // namespace

Result<std::vector<domain::FeedIndicator>> DecodeFeedsPage(std::string_view body) {
  return DecodeArray<domain::FeedIndicator>(body, "decode feeds", DecodeIndicator);
}

Result<std::vector<Domain>> DecodeDomainsPage(std::string_view body) {
  return DecodeArray<Domain>(body, "decode domains", DecodeDomain);
}

Result<FeedsTree> DecodeFeedsTree(std::string_view body) {
  constexpr std::string_view kWhat = "decode feeds tree";
  // Runs before json::Parse, and also keeps the recursive walk below within bounds.
  if (auto nested = CheckNesting(body); !nested) return Err(Error::Wrap(kWhat, nested.error()));
  auto parsed = json::Parse(body);
  if (!parsed) return Err(Error::Wrap(kWhat, parsed.error()));
  if (!parsed->IsMap()) return Err(Errorf("{}: expected a JSON object", kWhat));
  FeedsTree tree;
  // An object without "feeds" is accepted and gives an empty tree.
  auto feeds = DecodeTreeItems(*parsed->AsMap());
  if (!feeds) return Err(Error::Wrap(kWhat, feeds.error()));
  tree.Feeds = *std::move(feeds);
  return tree;
}

Result<domain::UUID> ParseAnyUUID(std::string_view text) {
  std::string_view rest = text;
  constexpr std::string_view kUrn = "urn:uuid:";
  // 45 is the 9 characters of the prefix plus the 36 of a canonical UUID. The size is tested
  // first, so the comparison cannot run past the text. Only the input is lowered, so "URN:UUID:"
  // matches as well.
  if (rest.size() == 45 && std::equal(kUrn.begin(), kUrn.end(), rest.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    rest.remove_prefix(kUrn.size());
  } else if (rest.size() == 38 && rest.front() == '{' && rest.back() == '}') {
    // 38 is 36 plus the two braces. As this form and the prefixed one both leave 36 characters,
    // the 32-digit form below is reached only by bare text.
    rest = rest.substr(1, 36);
  }
  if (rest.size() == 32) {
    std::string canonical(rest);
    // Inserting from the right keeps the offsets still to come valid. The digits end up grouped
    // 8-4-4-4-12, with hyphens at 8, 13, 18 and 23.
    for (const std::size_t at : {20U, 16U, 12U, 8U}) canonical.insert(at, 1, '-');
    return domain::UUID::Parse(canonical);
  }
  return domain::UUID::Parse(rest);
}

}  // namespace agent::rest
