// "/_control/cybertrace": the suppliers and their indicators, the refusal rules, reset, and
// (through the product front) scripted faults and the log of exchanges.

#include "sandbox/control_handler.h"
#include "sandbox/cybertrace/emulator.h"
#include "sandbox/cybertrace/requests.h"

namespace agent::sandbox::cybertrace {
namespace {

constexpr const char* kPrefix = "/_control/cybertrace";

// Holds one fully read item of a seeding request, so that reading can finish for all items before
// the store is changed.
struct Seed {
  NewSupplier supplier;
  std::vector<Indicator> indicators;
};

// A supplier to seed: the supplier object plus optional "indicators" in the form of a put.
Result<Seed> ReadSeed(json::Value& item) {
  Seed seed;
  // Has to come first: it rejects anything that is not an object, which is what allows the
  // unchecked AsMap() below.
  AGENT_TRY_ASSIGN(seed.supplier, ReadNewSupplier(item));
  if (json::Value* indicators = item.AsMap()->Find("indicators"); indicators != nullptr) {
    // Moves the texts out of the item, which is why the item is taken by non-const reference and
    // should not be read afterwards.
    AGENT_TRY_ASSIGN(seed.indicators, ReadPut(*indicators));
  }
  return seed;
}

}  // namespace

// Handlers that can fail only with 400 go through ControlHandler, while those that need a 404
// write their replies themselves.
void Emulator::RegisterControl(httplib::Server& server) {
  const std::string prefix = kPrefix;
  // The product front adds its own endpoints under the same prefix, so the paths added below must
  // not clash with them.
  front_.RegisterControl(server, prefix);

  server.Get(prefix + "/suppliers",
             ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
               return json::Map{{"suppliers", suppliers_.All()}};
             }));
  // One supplier or a list of them, added as the API would (refused when any exists).
  server.Post(prefix + "/suppliers",
              ControlHandler([this](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(json::Value body, json::Parse(req.body));
                // A lone object is wrapped into a list of one, so both accepted forms follow the
                // same path. The body is moved from and not used again.
                json::List items =
                    body.IsList() ? std::move(*body.AsList()) : json::List{std::move(body)};
                // Every item is read before the first supplier is created, so a malformed item,
                // even the last one, fails the request with the store unchanged.
                std::vector<Seed> seeds;
                for (json::Value& item : items) {
                  AGENT_TRY_ASSIGN(Seed seed, ReadSeed(item));
                  seeds.push_back(std::move(seed));
                }
                json::List created;
                for (Seed& seed : seeds) {
                  if (!suppliers_.Create(seed.supplier)) {
                    return Err(Errorf("a supplier named \"{}\" exists", seed.supplier.name));
                  }
                  // The empty list of flags means that nothing is refused: seeded indicators are
                  // stored whatever refusal rules are in force. Only the indicators are moved out
                  // of the seed, so its name can still be reported below.
                  suppliers_.Put(seed.supplier.name, std::move(seed.indicators), {});
                  created.push_back(seed.supplier.name);
                }
                return json::Map{{"created", std::move(created)}};
              }));
  server.Get(prefix + "/suppliers/([^/]+)",
             [this](const httplib::Request& req, httplib::Response& res) {
               // Unlike the API's description of a supplier, this one includes the stored
               // indicators, sorted by value.
               const std::optional<json::Value> supplier =
                   suppliers_.DescribeWithIndicators(req.matches[1].str());
               if (!supplier) return ReplyApiError(res, 404, "no such supplier");
               ReplyJson(res, json::Encode(*supplier));
             });
  server.Delete(prefix + "/suppliers/([^/]+)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // A missing supplier and a built-in one both give 404 here, whereas the API
                  // answers 404 for the first and 400 for the second.
                  if (suppliers_.Delete(req.matches[1].str()) != SupplierStore::Change::kDone) {
                    return ReplyApiError(res, 404, "no such supplier, or a built-in one");
                  }
                  ReplyJson(res, json::Encode(json::Map{{"deleted", true}}));
                });

  server.Get(prefix + "/refusals",
             ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
               return json::Map{{"rules", refusals_.Rules()}};
             }));
  // One rule or a list of them; all are checked before any is added.
  server.Post(prefix + "/refusals",
              ControlHandler([this](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, json::Parse(req.body));
                // Copies the items because the parsed body is const; a lone rule becomes a list of
                // one.
                const json::List items = body.IsList() ? *body.AsList() : json::List{body};
                std::vector<RefusalRule> rules;
                for (const json::Value& item : items) {
                  AGENT_TRY_ASSIGN(RefusalRule rule, ParseRefusalRule(item));
                  rules.push_back(std::move(rule));
                }
                // The order of the request is kept, and it matters: when two rules match the same
                // value, the one added first reports it with its own reason and status.
                for (RefusalRule& rule : rules) refusals_.Add(std::move(rule));
                // The count is converted because JSON numbers are held as double.
                return json::Map{{"added", static_cast<double>(rules.size())}};
              }));
  // Lifts every refusal rule.
  server.Delete(prefix + "/refusals",
                ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
                  refusals_.Clear();
                  return json::Map{{"cleared", true}};
                }));

  server.Post(prefix + "/reset",
              ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
                // Clearing the store drops all added suppliers and all indicators, then puts the
                // built-in suppliers back with their initial settings, so they exist after a reset
                // too.
                suppliers_.Clear();
                refusals_.Clear();
                front_.Reset();
                return json::Map{{"reset", true}};
              }));
}

}  // namespace agent::sandbox::cybertrace
