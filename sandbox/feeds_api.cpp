/*
 * Turns the query string of a feeds request into a validated FeedsQuery and registers the two GET
 * routes that answer from the dataset. ParseFeedsQuery stops at the first parameter that fails,
 * and the page route then replies 400 with that error's message without reading the dataset. Both
 * routes build their whole JSON text inside the callback given to Dataset::Read.
 */
#include "sandbox/feeds_api.h"

#include <algorithm>
#include <string>

#include "json/json.h"
#include "sandbox/query_params.h"
#include "sandbox/reply.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox {
namespace {

template <class Set, class ParseFn>
Result<Set> ParseSet(const httplib::Params& params, std::string_view key, const ParseFn& parse) {
  // An absent parameter leaves the set empty, which the query treats as no restriction.
  Set set;
  const std::optional<std::string> text = Param(params, key);
  if (!text) return set;
  for (std::string_view item : SplitList(*text)) {
    const auto member = parse(item);
    if (!member) return Err(Errorf("invalid {} value '{}'", key, item));
    set.set(static_cast<std::size_t>(*member));
  }
  return set;
}

}  // namespace

Result<FeedsQuery> ParseFeedsQuery(const httplib::Params& params) {
  FeedsQuery query;
  AGENT_TRY_ASSIGN(query.fields, ParseSet<FieldSet>(params, "fields", ParseField));
  AGENT_TRY_ASSIGN(query.types, ParseSet<TypeSet>(params, "indicator_types", ParseIocType));
  AGENT_TRY_ASSIGN(query.actions, ParseSet<ActionSet>(params, "actions", ParseAction));
  AGENT_TRY_ASSIGN(query.direction, ParseDirection(params));
  AGENT_TRY_ASSIGN(query.limit, ParseLimit(params));
  std::optional<std::int64_t> cursor;
  // An empty "updated_at" counts as absent, so the page starts without a cursor.
  if (const auto text = Param(params, "updated_at"); text && !text->empty()) {
    // An offset's '+' that the client left unencoded arrives as a space; a date-time has no
    // space of its own, so every space is read as that '+'.
    std::string restored = *text;
    // For example, "10:00:00 02:00" becomes "10:00:00+02:00"; the error below still quotes the
    // text as received.
    std::replace(restored.begin(), restored.end(), ' ', '+');
    const auto micros = rfc3339::ParseMicros(restored);
    if (!micros) return Err(Errorf("invalid updated_at '{}': use an RFC 3339 date-time", *text));
    cursor = *micros;
  }
  // The bound depends on the sort direction as well as the cursor, so it is computed once both are
  // known.
  query.bound = BoundAfterCursor(query.direction, cursor);
  return query;
}

void RegisterFeedsApi(httplib::Server& server, Gateway& gateway, const Dataset& dataset) {
  server.Get("/api/v2/feeds",
             gateway.Wrap([&dataset](const httplib::Request& req, httplib::Response& res) {
               const Result<FeedsQuery> query = ParseFeedsQuery(req.params);
               if (!query) return ReplyApiError(res, 400, query.error().message());
               ReplyJson(res, dataset.Read([&](const Dataset::View& data) {
                 return data.indicators.Page(*query, data.quirks);
               }));
             }));
  server.Get("/api/v2/feeds/tree",
             gateway.Wrap([&dataset](const httplib::Request&, httplib::Response& res) {
               ReplyJson(res, dataset.Read([](const Dataset::View& data) {
                 return json::Encode(data.catalogue.tree());
               }));
             }));
}

}  // namespace agent::sandbox
