/*
 * Registers the HTTP routes under /_control that inspect and alter the running sandbox: its
 * indicators, domains, feed tree, quirks, faults and request log. Most handlers are wrapped by
 * Control, which turns an operation's error into a 400 and its value into a JSON reply. Operations
 * parse the request first, then enter Dataset::Read or Dataset::Write with a callback that does
 * the work on the data. Bulk changes resolve their whole selection before altering an item, so a
 * bad id or range changes nothing.
 */
#include "sandbox/control.h"

#include <vector>

#include "json/json.h"
#include "sandbox/reply.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox {
namespace {

// Upper bound for "first" and "count" alike. It must stay within the range of std::uint32_t,
// because WholeNumber casts to that type after comparing with it.
constexpr double kMaxBatch = 10'000'000;

// An empty request body counts as an empty object, so routes using this helper can be called
// without a body and fall back to their defaults. Anything but an object is refused, which lets
// callers use AsMap on the result without a null check.
Result<json::Value> Body(const httplib::Request& req) {
  if (req.body.empty()) return json::Value(json::Map{});
  AGENT_TRY_ASSIGN(json::Value body, json::Parse(req.body));
  if (!body.IsMap()) return Err("the body must be a JSON object");
  return body;
}

// The fallback applies only when the key is absent. An explicit null is not a number and gives an
// error, unlike in RequestedTime and Fields, where null means absent.
Result<std::uint32_t> WholeNumber(const json::Value& body, std::string_view key, double fallback) {
  const json::Value* v = body.Find(key);
  if (v == nullptr) return static_cast<std::uint32_t>(fallback);
  const double* n = v->AsNumber();
  // The range tests must come before the cast, since converting an out-of-range double to an
  // unsigned integer is undefined. The round trip then rejects fractions: 2.5 becomes 2, which
  // differs from 2.5.
  if (n == nullptr || *n < 0 || *n > kMaxBatch ||
      *n != static_cast<double>(static_cast<std::uint32_t>(*n))) {
    return Err(Errorf("\"{}\" must be a whole number from 0 to {}", key, kMaxBatch));
  }
  return static_cast<std::uint32_t>(*n);
}

// "updated_at" of a change: an RFC 3339 text or microseconds since the epoch; absent means now.
Result<std::optional<std::int64_t>> RequestedTime(const json::Value& body) {
  const json::Value* v = body.Find("updated_at");
  // The empty optional is a success, not an error; it is handed on to ChangeTime, which settles
  // the time to use.
  if (v == nullptr || v->IsNull()) return std::optional<std::int64_t>();
  // A fraction of a microsecond is dropped by the cast.
  if (const double* n = v->AsNumber())
    return std::optional<std::int64_t>(static_cast<std::int64_t>(*n));
  if (const std::string* text = v->AsString()) {
    // Text that does not parse falls through to the same error as a value of the wrong type.
    if (auto micros = rfc3339::ParseMicros(*text)) return std::optional<std::int64_t>(*micros);
  }
  return Err("\"updated_at\" must be an RFC 3339 text or microseconds since the epoch");
}

Result<json::Map> Fields(const json::Value& body) {
  const json::Value* v = body.Find("fields");
  if (v == nullptr || v->IsNull()) return json::Map{};
  if (!v->IsMap()) return Err("\"fields\" must be an object");
  // Fields are checked before the copy is returned, so a store operation is never reached with
  // fields that CheckFields refused.
  AGENT_TRY(IndicatorStore::CheckFields(*v->AsMap()));
  return *v->AsMap();
}

// The items a bulk change names: "ids" (indicators only), or "first" and "count" indices.
template <class FindId>
Result<std::vector<std::uint32_t>> Selection(const json::Value& body, std::size_t size,
                                             const FindId& find_id) {
  std::vector<std::uint32_t> indices;
  // "ids" takes precedence: when it is present, "first" and "count" are not read. An empty list
  // selects nothing and succeeds.
  if (const json::Value* ids = body.Find("ids")) {
    if (!ids->IsList()) return Err("\"ids\" must be a list");
    for (const json::Value& id : *ids->AsList()) {
      const std::optional<std::uint32_t> index =
          id.IsString() ? find_id(*id.AsString()) : std::nullopt;
      // One unknown or non-text id fails the whole selection. Repeated ids are kept, so they also
      // count repeatedly in the "changed" figure of the reply.
      if (!index) return Err(Errorf("unknown id {}", json::Encode(id)));
      indices.push_back(*index);
    }
    return indices;
  }
  // With none of the three keys given, the defaults select exactly the item at index 0. An empty
  // body sent to a bulk route therefore acts on that item.
  AGENT_TRY_ASSIGN(const std::uint32_t first, WholeNumber(body, "first", 0));
  AGENT_TRY_ASSIGN(const std::uint32_t count, WholeNumber(body, "count", 1));
  // The sum is the end of the range, exclusive. With 10 items, first 8 and count 2 select 8 and 9,
  // while count 3 reaches 11 and is refused. A count of 0 passes even when first equals the size.
  if (static_cast<std::size_t>(first) + count > size) {
    return Err(Errorf("items {} to {} do not exist: there are {}", first,
                      static_cast<std::size_t>(first) + count, size));
  }
  for (std::uint32_t i = 0; i < count; ++i) indices.push_back(first + i);
  return indices;
}

// Runs a control operation and answers with its result or a 400 naming its error.
template <class Op>
httplib::Server::Handler Control(Op op) {
  // The operation is moved into the handler, which outlives this call. The lambda is not mutable,
  // so the operation must be callable as const.
  return [op = std::move(op)](const httplib::Request& req, httplib::Response& res) {
    const Result<json::Value> out = op(req);
    if (!out) return ReplyApiError(res, 400, out.error().message());
    ReplyJson(res, json::Encode(*out));
  };
}

void RegisterIndicators(httplib::Server& server, Dataset& dataset) {
  server.Post("/_control/indicators",
              Control([&dataset](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::uint32_t count, WholeNumber(body, "count", 1));
                AGENT_TRY_ASSIGN(const json::Map fields, Fields(body));
                AGENT_TRY_ASSIGN(const std::optional<std::int64_t> requested, RequestedTime(body));
                return dataset.Write([&](const Dataset::Mutable& data) {
                  // Computed once before the loop, so the whole batch is added with the same time.
                  // It is taken inside the callback because it depends on the store's latest
                  // update.
                  const std::int64_t time = ChangeTime(requested, data.indicators.Latest());
                  json::List ids;
                  for (std::uint32_t i = 0; i < count; ++i)
                    ids.push_back(data.indicators.Id(data.indicators.Add(fields, time)));
                  return json::Value(json::Map{{"ids", std::move(ids)}});
                });
              }));

  // Shared by the four routes that change or delete indicators. The bulk routes pass no id and let
  // the body select; the single-item routes pass the id from the path. Fields are parsed for
  // deletes too, so malformed ones refuse the request although a delete does not use them.
  const auto change = [&dataset](const httplib::Request& req, bool remove,
                                 const std::optional<std::string>& id) -> Result<json::Value> {
    AGENT_TRY_ASSIGN(json::Value body, Body(req));
    // Putting the path's id into the body as a one-element list lets Selection treat both kinds of
    // route alike, including the error for an unknown id.
    if (id) body.AsMap()->Set("ids", json::List{*id});
    AGENT_TRY_ASSIGN(const json::Map fields, Fields(body));
    AGENT_TRY_ASSIGN(const std::optional<std::int64_t> requested, RequestedTime(body));
    return dataset.Write([&](const Dataset::Mutable& data) -> Result<json::Value> {
      // Runs inside Write because it needs the store's size and id lookup, and ahead of the change
      // so that an error returns with the indicators untouched.
      AGENT_TRY_ASSIGN(const std::vector<std::uint32_t> indices,
                       Selection(body, data.indicators.size(), [&](std::string_view text) {
                         return data.indicators.Find(text);
                       }));
      const std::int64_t time = ChangeTime(requested, data.indicators.Latest());
      if (remove) {
        data.indicators.Delete(indices, time);
      } else {
        data.indicators.Change(indices, fields, time);
      }
      std::string updated_at;
      rfc3339::Append(updated_at, time, 0, rfc3339::Fraction::Micros);
      return json::Map{{"changed", static_cast<double>(indices.size())},
                       {"updated_at", updated_at}};
    });
  };
  // Each handler holds its own copy of the change lambda, as the local one is gone once
  // registration returns. The copies still refer to the same dataset.
  server.Post("/_control/indicators/change", Control([change](const httplib::Request& req) {
                return change(req, false, std::nullopt);
              }));
  server.Post("/_control/indicators/delete", Control([change](const httplib::Request& req) {
                return change(req, true, std::nullopt);
              }));
  // The pattern admits 36 hex digits or dashes without checking where the dashes stand; the
  // store's lookup decides whether the id exists. Neither "change" nor "delete" can match it.
  server.Patch(R"(/_control/indicators/([0-9a-fA-F-]{36}))",
               Control([change](const httplib::Request& req) {
                 return change(req, false, req.matches[1].str());
               }));
  server.Delete(R"(/_control/indicators/([0-9a-fA-F-]{36}))",
                Control([change](const httplib::Request& req) {
                  return change(req, true, req.matches[1].str());
                }));
  // Not wrapped in Control, because an unknown id must answer 404 instead of 400 and the object is
  // sent as the text the store returns, without another encoding step. The text is held in a local
  // string, so the reply is written after Read has returned.
  server.Get(R"(/_control/indicators/([0-9a-fA-F-]{36}))",
             [&dataset](const httplib::Request& req, httplib::Response& res) {
               const std::optional<std::string> object =
                   dataset.Read([&](const Dataset::View& data) -> std::optional<std::string> {
                     const auto index = data.indicators.Find(req.matches[1].str());
                     if (!index) return std::nullopt;
                     return data.indicators.Object(*index);
                   });
               if (!object) return ReplyApiError(res, 404, "no such indicator");
               ReplyJson(res, *object);
             });
}

void RegisterDomains(httplib::Server& server, Dataset& dataset) {
  server.Post("/_control/domains",
              Control([&dataset](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::uint32_t count, WholeNumber(body, "count", 1));
                AGENT_TRY_ASSIGN(const std::optional<std::int64_t> requested, RequestedTime(body));
                return dataset.Write([&](const Dataset::Mutable& data) {
                  const std::int64_t time = ChangeTime(requested, data.domains.Latest());
                  for (std::uint32_t i = 0; i < count; ++i) data.domains.Add(time);
                  // Domain times are reported as a number of microseconds, while the indicator
                  // routes report RFC 3339 text. A double holds such whole numbers exactly up to
                  // 2^53, about 9.0e15.
                  return json::Value(json::Map{{"added", static_cast<double>(count)},
                                               {"updated_at", static_cast<double>(time)}});
                });
              }));
  server.Post("/_control/domains/touch",
              Control([&dataset](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::optional<std::int64_t> requested, RequestedTime(body));
                return dataset.Write([&](const Dataset::Mutable& data) -> Result<json::Value> {
                  // The lookup finds nothing by design, as domains are selected only by position.
                  // A non-empty "ids" list is thus an error, and callers use "first" and "count".
                  AGENT_TRY_ASSIGN(const std::vector<std::uint32_t> indices,
                                   Selection(body, data.domains.size(), [](std::string_view) {
                                     return std::optional<std::uint32_t>();
                                   }));
                  const std::int64_t time = ChangeTime(requested, data.domains.Latest());
                  data.domains.Touch(indices, time);
                  return json::Map{{"changed", static_cast<double>(indices.size())},
                                   {"updated_at", static_cast<double>(time)}};
                });
              }));
}

void RegisterCatalogue(httplib::Server& server, Dataset& dataset) {
  server.Get("/_control/tree", [&dataset](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, dataset.Read([](const Dataset::View& data) {
      return json::Encode(data.catalogue.tree());
    }));
  });
  server.Put(
      "/_control/tree", Control([&dataset](const httplib::Request& req) -> Result<json::Value> {
        // Parses directly instead of through Body, which would turn an empty request into an empty
        // object, and Replace accepts that as a tree.
        AGENT_TRY_ASSIGN(json::Value tree, json::Parse(req.body));
        // The status from Replace is passed back through Write, so a refused tree becomes a 400
        // and "replaced" is reported only on success.
        AGENT_TRY(dataset.Write(
            [&](const Dataset::Mutable& data) { return data.catalogue.Replace(std::move(tree)); }));
        return json::Map{{"replaced", true}};
      }));
}

void RegisterQuirks(httplib::Server& server, Dataset& dataset) {
  server.Get("/_control/quirks",
             Control([&dataset](const httplib::Request&) -> Result<json::Value> {
               return dataset.Read([](const Dataset::View& data) { return ToJson(data.quirks); });
             }));
  // Only the keys given change; the answer is the quirks now in force.
  server.Put("/_control/quirks",
             Control([&dataset](const httplib::Request& req) -> Result<json::Value> {
               AGENT_TRY_ASSIGN(const json::Value body, Body(req));
               // Updating and encoding happen in one callback, so the answer is taken from the
               // same data that was just updated.
               return dataset.Write([&](const Dataset::Mutable& data) -> Result<json::Value> {
                 AGENT_TRY(UpdateQuirks(data.quirks, body));
                 return ToJson(data.quirks);
               });
             }));
}

void RegisterFaults(httplib::Server& server, FaultInjector& faults) {
  server.Get("/_control/faults", Control([&faults](const httplib::Request&) -> Result<json::Value> {
               json::List rules;
               for (const FaultRule& rule : faults.Rules()) rules.push_back(ToJson(rule));
               return json::Map{{"rules", std::move(rules)},
                                {"injected", static_cast<double>(faults.injected())}};
             }));
  // One rule object, or a list of them; all are checked before any is added.
  server.Post("/_control/faults",
              Control([&faults](const httplib::Request& req) -> Result<json::Value> {
                // Body is not used here because it refuses lists. A single object is wrapped in a
                // list so that one loop serves both forms.
                AGENT_TRY_ASSIGN(const json::Value body, json::Parse(req.body));
                const json::List items = body.IsList() ? *body.AsList() : json::List{body};
                std::vector<FaultRule> rules;
                for (const json::Value& item : items) {
                  AGENT_TRY_ASSIGN(FaultRule rule, ParseFaultRule(item));
                  rules.push_back(std::move(rule));
                }
                for (FaultRule& rule : rules) faults.Add(std::move(rule));
                // Moving the rules out leaves the vector's length unchanged, so its size is still
                // the number added. An empty list adds nothing and reports 0.
                return json::Map{{"added", static_cast<double>(rules.size())}};
              }));
  server.Delete("/_control/faults",
                Control([&faults](const httplib::Request&) -> Result<json::Value> {
                  faults.Clear();
                  return json::Map{{"cleared", true}};
                }));
}

void RegisterReports(httplib::Server& server, Dataset& dataset, FaultInjector& faults,
                     RequestLog& log) {
  server.Get("/_control/stats",
             Control([&log, &faults](const httplib::Request&) -> Result<json::Value> {
               json::Value counters = log.Counters();
               // The injected count comes from the injector and is merged into the log's counters,
               // which must be an object for AsMap to be usable here.
               counters.AsMap()->Set("faults_injected", static_cast<double>(faults.injected()));
               return counters;
             }));
  // Clears the log alone; the injector's count, shown as "faults_injected" in the stats, is not
  // touched by this route.
  server.Post("/_control/stats/reset",
              Control([&log](const httplib::Request&) -> Result<json::Value> {
                log.Reset();
                return json::Map{{"reset", true}};
              }));
  server.Get("/_control/requests", Control([&log](const httplib::Request&) -> Result<json::Value> {
               return log.Recent();
             }));
  server.Get(
      "/_control/summary", Control([&dataset](const httplib::Request&) -> Result<json::Value> {
        // All sizes and latest times are read in one callback, so they describe the same view of
        // the data.
        return dataset.Read([&](const Dataset::View& data) {
          std::string latest;
          rfc3339::Append(latest, data.indicators.Latest(), 0, rfc3339::Fraction::Micros);
          return json::Value(
              json::Map{{"seed", static_cast<double>(dataset.seed())},
                        {"indicators", static_cast<double>(data.indicators.size())},
                        {"domains", static_cast<double>(data.domains.size())},
                        {"latest_indicator_update", latest},
                        {"latest_domain_update", static_cast<double>(data.domains.Latest())}});
        });
      }));
}

}  // namespace

// Handlers keep references to the dataset, injector and log, so these must outlive the server's
// use of its handlers. Registration only installs the routes; no data is read or changed until a
// request arrives.
void RegisterControl(httplib::Server& server, Dataset& dataset, FaultInjector& faults,
                     RequestLog& log) {
  RegisterIndicators(server, dataset);
  RegisterDomains(server, dataset);
  RegisterCatalogue(server, dataset);
  RegisterQuirks(server, dataset);
  RegisterFaults(server, faults);
  RegisterReports(server, dataset, faults, log);
}

}  // namespace agent::sandbox
