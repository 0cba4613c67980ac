/*
 * Serves pages of the domain collection over HTTP. The query parameters are turned into a
 * DomainsQuery first, and a bad one is answered with status 400 before the data set is locked. The
 * page text is then built entirely under the shared lock.
 */
#include "sandbox/domains_api.h"

#include <charconv>

#include "sandbox/query_params.h"
#include "sandbox/reply.h"

namespace agent::sandbox {

Result<DomainsQuery> ParseDomainsQuery(const httplib::Params& params) {
  DomainsQuery query;
  AGENT_TRY_ASSIGN(query.direction, ParseDirection(params));
  AGENT_TRY_ASSIGN(query.limit, ParseLimit(params));
  std::optional<std::int64_t> cursor;
  // An empty updated_at counts as absent, so the page has no cursor.
  if (const auto text = Param(params, "updated_at"); text && !text->empty()) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars stops quietly at the first character it cannot use, so "12x" would pass as 12
    // without the check on the end.
    if (ec != std::errc() || end != text->data() + text->size()) {
      return Err(Errorf("invalid updated_at '{}': use microseconds since the epoch", *text));
    }
    cursor = value;
  }
  query.bound = BoundAfterCursor(query.direction, cursor);
  return query;
}

void RegisterDomainsApi(httplib::Server& server, Gateway& gateway, const Dataset& dataset) {
  server.Get("/api/v1/collections/domains-categories/plain",
             gateway.Wrap([&dataset](const httplib::Request& req, httplib::Response& res) {
               const Result<DomainsQuery> query = ParseDomainsQuery(req.params);
               if (!query) return ReplyApiError(res, 400, query.error().message());
               ReplyJson(res, dataset.Read([&](const Dataset::View& data) {
                 return data.domains.Page(*query, data.quirks.split_runs);
               }));
             }));
}

}  // namespace agent::sandbox
