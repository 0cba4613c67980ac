/*
 * Wraps a product's handlers with scripted faults and exchange logging, and serves the endpoints
 * that control both. A routed request passes through the gateway's wrapper to the scripted plan
 * and then, unless the plan answers it, to the product's handler; the log entry follows once all
 * of that has returned. The registered handlers capture `this`, so the front must stay alive and
 * at the same address while the server can call them.
 */
#include "sandbox/product_front.h"

#include <charconv>

#include "sandbox/control_handler.h"
#include "sandbox/query_params.h"

namespace agent::sandbox {

httplib::Server::Handler ProductFront::Route(std::string operation, Gateway::Handler handler) {
  // The inner handler copies `operation` because the outer one, built afterwards, takes the
  // original by move.
  auto served = gateway_.Wrap([this, operation, handler = std::move(handler)](
                                  const httplib::Request& req, httplib::Response& res) {
    const ScriptedPlan plan = faults_.Next(operation);
    // A plan may hold both a delay and an answer; the delay comes first. When the wait reports
    // false, the request ends with 503 and neither the scripted answer nor the handler runs.
    if (plan.delay.count() > 0 && !gateway_.Delay(plan.delay)) {
      return ReplyError(res, 503, "the server is stopping");
    }
    if (plan.answer) return ReplyScripted(*plan.answer, res, error_reply_);
    handler(req, res);
  });
  return [this, operation = std::move(operation), served = std::move(served)](
             const httplib::Request& req, httplib::Response& res) {
    served(req, res);
    // Recording comes last so that the log holds the status actually set, whichever layer set it.
    exchanges_.Record(operation, req, res.status);
  };
}

void ProductFront::RegisterControl(httplib::Server& server, const std::string& prefix) {
  server.Get(prefix + "/faults",
             ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
               json::List rules;
               for (const ScriptedFault& rule : faults_.Rules()) rules.push_back(ToJson(rule));
               json::List operations(faults_.operations().begin(), faults_.operations().end());
               return json::Map{{"rules", std::move(rules)},
                                {"injected", static_cast<double>(faults_.injected())},
                                {"operations", std::move(operations)}};
             }));
  // One rule object, or a list of them; all are checked before any is added.
  server.Post(prefix + "/faults",
              ControlHandler([this](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, json::Parse(req.body));
                // A single object becomes a list of one, so both forms pass through the same
                // checks.
                const json::List items = body.IsList() ? *body.AsList() : json::List{body};
                std::vector<ScriptedFault> rules;
                for (const json::Value& item : items) {
                  AGENT_TRY_ASSIGN(ScriptedFault rule,
                                   ParseScriptedFault(item, faults_.operations()));
                  rules.push_back(std::move(rule));
                }
                for (ScriptedFault& rule : rules) faults_.Add(std::move(rule));
                // Only the elements were moved from; the vector keeps its size, so the count is
                // still right.
                return json::Map{{"added", static_cast<double>(rules.size())}};
              }));
  server.Delete(prefix + "/faults",
                ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
                  faults_.Clear();
                  return json::Map{{"cleared", true}};
                }));
  // "?after=N" leaves out the exchanges up to sequence number N.
  server.Get(prefix + "/exchanges",
             ControlHandler([this](const httplib::Request& req) -> Result<json::Value> {
               std::uint64_t after = 0;
               if (const auto text = Param(req.params, "after")) {
                 const auto [end, ec] =
                     std::from_chars(text->data(), text->data() + text->size(), after);
                 // The number must span the whole text: "12x", "-1" and an empty value are all
                 // refused.
                 if (ec != std::errc() || end != text->data() + text->size()) {
                   return Err(Errorf("invalid after '{}': use a whole number", *text));
                 }
               }
               return exchanges_.ToJson(after);
             }));
  server.Delete(prefix + "/exchanges",
                ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
                  exchanges_.Reset();
                  return json::Map{{"cleared", true}};
                }));
}

// A request still being served during the reset can be logged afterwards, when its handler
// returns.
void ProductFront::Reset() {
  faults_.Clear();
  exchanges_.Reset();
}

}  // namespace agent::sandbox
