/*
 * Turns a JSON delivery record into a MISPIndicator, one key after another. Required keys go
 * through Text or Time, which give the key's own error when it is absent or not text; optional
 * lists go through Texts, which cannot fail. Related objects pass through ParseMISPRelations to
 * ParseMISPRelation, and a failure there fails the whole indicator. Since the first failure ends
 * the parse, the order of the reads decides which error a record with several faults reports.
 */
#include "domain/mappers/misp_indicator.h"

#include "domain/uuid.h"

namespace agent::domain {

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid for callers that keep it.
#define AGENT_MISP_PARSE_SENTINEL(function, text) \
  const Error& function() {                       \
    static const Error err(text);                 \
    return err;                                   \
  }

AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidID, "misp invalid id")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidIoCType, "misp invalid ioc type")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidValue, "misp invalid value")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidAction, "misp invalid action")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidFirstSeen, "misp invalid first seen")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidLastSeen, "misp invalid last seen")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidZone, "misp invalid zone")
AGENT_MISP_PARSE_SENTINEL(ErrMISPInvalidInfo, "misp invalid info")

#undef AGENT_MISP_PARSE_SENTINEL

namespace {

/// The text under `key`, or `missing` when the key is absent or holds another kind of value.
Result<std::string> Text(const json::Value& record, std::string_view key, const Error& missing) {
  const json::Value* value = record.Find(key);
  // An empty text is still text and passes, so "value": "" gives an empty Value and no error.
  if (value == nullptr || !value->IsString()) return Err(missing);
  return *value->AsString();
}

/// The texts of the list under `key`; empty for an absent key or any other value.
std::vector<std::string> Texts(const json::Value& record, std::string_view key) {
  const json::Value* value = record.Find(key);
  if (value == nullptr) return {};
  // A mixed list such as ["a", 1, "b"] gives "a" and "b".
  return ToStrings(*value).value_or(std::vector<std::string>{});
}

// `missing` covers only an absent or non-text key; a text that is no valid time fails with the
// parser's own error.
Result<rfc3339::Instant> Time(const json::Value& record, std::string_view key,
                              const Error& missing) {
  AGENT_TRY_ASSIGN(const std::string text, Text(record, key, missing));
  return rfc3339::ParseInstant(text);
}

}  // namespace

Result<MISPIndicator> ParseMISPIndicator(const json::Value& record) {
  MISPIndicator indicator;
  AGENT_TRY_ASSIGN(const std::string id, Text(record, "id", ErrMISPInvalidID()));
  // The id names the event in MISP's request paths: only a UUID may get there.
  const Result<UUID> uuid = UUID::Parse(id);
  // The parser's error is replaced, so a malformed id and a missing one are reported alike.
  if (!uuid) return Err(ErrMISPInvalidID());
  indicator.ID = uuid->String();

  AGENT_TRY_ASSIGN(const std::string type, Text(record, "type", ErrMISPInvalidIoCType()));
  // An unknown type such as "foo" fails with "invalid domain.IoCType value: 'foo'", not with the
  // missing-key error; "ipv4" is accepted as "IPV4".
  AGENT_TRY_ASSIGN(indicator.Type, NewEnum<IoCType>(NewIoCType, type));
  AGENT_TRY_ASSIGN(indicator.Value, Text(record, "value", ErrMISPInvalidValue()));
  AGENT_TRY_ASSIGN(const std::string action, Text(record, "action", ErrMISPInvalidAction()));
  AGENT_TRY_ASSIGN(indicator.Action, NewEnum<FeedItemAction>(NewFeedItemAction, action));
  AGENT_TRY_ASSIGN(indicator.FirstSeen, Time(record, "first_seen", ErrMISPInvalidFirstSeen()));
  AGENT_TRY_ASSIGN(indicator.LastSeen, Time(record, "last_seen", ErrMISPInvalidLastSeen()));
  AGENT_TRY_ASSIGN(const std::string zone, Text(record, "zone", ErrMISPInvalidZone()));
  AGENT_TRY_ASSIGN(indicator.Zone, NewEnum<IoCZone>(NewIoCZone, zone));
  indicator.FeedNames = Texts(record, "feed_names");
  indicator.ThreatActors = Texts(record, "threat_actors");
  indicator.Malware = Texts(record, "malwares");
  // A missing or non-list value leaves Relations empty, but one bad element in a list refuses the
  // record.
  if (const json::Value* related = record.Find("related_objects"); related && related->IsList()) {
    AGENT_TRY_ASSIGN(indicator.Relations, ParseMISPRelations(*related->AsList()));
  }
  AGENT_TRY_ASSIGN(indicator.Info, Text(record, "info", ErrMISPInvalidInfo()));
  if (const json::Value* comment = record.Find("comment"); comment && comment->IsString()) {
    indicator.Comment = *comment->AsString();
  }
  return indicator;
}

Result<std::vector<MISPRelation>> ParseMISPRelations(const json::List& records) {
  std::vector<MISPRelation> relations;
  relations.reserve(records.size());
  for (const json::Value& record : records) {
    // A failure here also discards the relations already read.
    AGENT_TRY_ASSIGN(auto relation, ParseMISPRelation(record));
    relations.push_back(std::move(relation));
  }
  return relations;
}

Result<MISPRelation> ParseMISPRelation(const json::Value& record) {
  MISPRelation relation;
  // Any text will do as a relation's id and is kept as sent, unlike the indicator's own id.
  AGENT_TRY_ASSIGN(relation.ObjectID, Text(record, "id", ErrMISPInvalidID()));
  AGENT_TRY_ASSIGN(const std::string type, Text(record, "type", ErrMISPInvalidIoCType()));
  AGENT_TRY_ASSIGN(relation.Type, NewEnum<IoCType>(NewIoCType, type));
  AGENT_TRY_ASSIGN(relation.Value, Text(record, "value", ErrMISPInvalidValue()));
  return relation;
}

}  // namespace agent::domain
