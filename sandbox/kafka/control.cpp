/*
 * Turns HTTP requests under one prefix into calls on the broker. A POST route that takes arguments
 * parses the body with Body, picks typed fields with Text and Number, calls one broker method and
 * answers with the new State or an echo of what was set. The read route takes its numbers from the
 * query string through Count instead. The first step that fails ends the handler with its error,
 * so the broker is not touched until all arguments have passed. Handlers hold the broker by
 * reference and keep no state of their own.
 */
#include "sandbox/kafka/control.h"

#include <chrono>
#include <cmath>
#include <string>

#include "sandbox/control_handler.h"

namespace agent::sandbox::kafka {
namespace {

constexpr std::size_t kDefaultReadLimit = 1000;
constexpr std::size_t kMaxReadLimit = 100'000;
// Read applies this to its offset query and again to its fetch loop, so a slow request can last
// about ten seconds.
constexpr auto kReadTimeout = std::chrono::seconds(5);

// Each getter is a separate call, so the answer is no single snapshot: a request running at the
// same time can change the broker between two fields.
json::Value State(const Broker& broker) {
  json::List topics;
  for (const auto& topic : broker.Topics()) topics.emplace_back(topic);
  return json::Map{{"bootstrap", broker.Bootstrap()},
                   {"up", broker.IsUp()},
                   {"topics", std::move(topics)},
                   {"delayed_produce_left", static_cast<double>(broker.DelayedProduceLeft())}};
}

Result<json::Value> Body(const httplib::Request& req) {
  // An empty body counts as an empty object, so a route whose fields all have defaults, such as
  // slow-produce, can be posted without one. Other JSON, such as a list, is refused.
  AGENT_TRY_ASSIGN(json::Value body, json::Parse(req.body.empty() ? "{}" : req.body));
  if (!body.IsMap()) return Err("the body must be a JSON object");
  return body;
}

Result<std::string> Text(const json::Value& body, std::string_view key) {
  const json::Value* value = body.Find(key);
  // A missing key and a value of another type give the same error. An empty text passes: the
  // topics route refuses it itself, while topic-errors needs it to lift an error.
  if (value == nullptr || !value->IsString()) return Err(Errorf("\"{}\" must be a text", key));
  return *value->AsString();
}

/// The integer `key` of `body` (`fallback` when absent), from `min` to `max`.
Result<std::size_t> Number(const json::Value& body, std::string_view key, std::size_t fallback,
                           std::size_t min, std::size_t max) {
  const json::Value* value = body.Find(key);
  // The fallback is returned without a range check, so callers must pass one that lies between
  // `min` and `max`.
  if (value == nullptr) return fallback;
  const double* number = value->AsNumber();
  // The range is checked before the cast below, since converting a double that does not fit the
  // integer type is undefined. With a range of 1 to 1000, 3.0 gives 3, while 0, 1001 and 2.5
  // (whose floor is 2) are refused.
  if (number == nullptr || *number < static_cast<double>(min) ||
      *number > static_cast<double>(max) || *number != std::floor(*number)) {
    return Err(Errorf("\"{}\" must be an integer from {} to {}", key, min, max));
  }
  return static_cast<std::size_t>(*number);
}

Result<std::size_t> Count(const std::string& text, std::string_view name, std::size_t fallback) {
  if (text.empty()) return fallback;
  std::size_t used = 0;
  try {
    const unsigned long long n = std::stoull(text, &used);
    // `used` is where parsing stopped: "12abc" gives 2 out of 5 characters and falls through to
    // the error. Text without digits or with too large a number makes stoull throw, and the empty
    // catch leads to the same error.
    if (used == text.size()) return static_cast<std::size_t>(n);
  } catch (const std::exception&) {
  }
  return Err(Errorf("{} must be a non-negative integer", name));
}

json::Value MessageJson(const StoredMessage& message) {
  // JSON numbers are doubles here, exact for offsets up to 2^53.
  return json::Map{{"offset", static_cast<double>(message.offset)},
                   {"key", message.key ? json::Value(*message.key) : json::Value()},
                   {"value", message.value}};
}

}  // namespace

void RegisterControl(httplib::Server& server, Broker& broker) {
  const std::string prefix = "/_control/kafka";
  server.Get(prefix, ControlHandler([&broker](const httplib::Request&) -> Result<json::Value> {
               return State(broker);
             }));
  server.Post(prefix + "/down",
              ControlHandler([&broker](const httplib::Request&) -> Result<json::Value> {
                broker.SetDown();
                return State(broker);
              }));
  server.Post(prefix + "/up",
              ControlHandler([&broker](const httplib::Request&) -> Result<json::Value> {
                broker.SetUp();
                return State(broker);
              }));
  server.Post(prefix + "/topics",
              ControlHandler([&broker](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::string name, Text(body, "name"));
                // Text lets an empty string through, so the name is checked before it reaches the
                // broker.
                if (name.empty()) return Err("\"name\" must not be empty");
                AGENT_TRY(broker.CreateTopic(name));
                return State(broker);
              }));
  server.Post(prefix + "/produce-errors",
              ControlHandler([&broker](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::string error, Text(body, "error"));
                // The upper bound also limits memory, since FailRequests builds an array with one
                // error code per count.
                AGENT_TRY_ASSIGN(const std::size_t count, Number(body, "count", 1, 1, 1'000'000));
                AGENT_TRY(broker.FailProduce(count, error));
                // State has no field for queued errors, so the answer repeats what was queued.
                return json::Map{{"error", error}, {"count", static_cast<double>(count)}};
              }));
  server.Post(prefix + "/slow-produce",
              ControlHandler([&broker](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::size_t count, Number(body, "count", 1, 1, 1000));
                // The largest delay, 600,000 ms, fits the int that DelayRequests converts it to.
                AGENT_TRY_ASSIGN(const std::size_t delay,
                                 Number(body, "delay_ms", 30'000, 1, 600'000));
                broker.DelayProduce(count, std::chrono::milliseconds(delay));
                return State(broker);
              }));
  server.Post(prefix + "/topic-errors",
              ControlHandler([&broker](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, Body(req));
                AGENT_TRY_ASSIGN(const std::string topic, Text(body, "topic"));
                AGENT_TRY_ASSIGN(const std::string error, Text(body, "error"));
                AGENT_TRY(broker.SetTopicError(topic, error));
                return json::Map{{"topic", topic}, {"error", error}};
              }));
  server.Get(prefix + R"(/topics/([^/]+)/messages)",
             ControlHandler([&broker](const httplib::Request& req) -> Result<json::Value> {
               // The pattern matches a single path segment, so the captured name contains no
               // slash.
               const std::string topic = req.matches[1].str();
               AGENT_TRY_ASSIGN(const std::size_t offset,
                                Count(req.get_param_value("offset"), "offset", 0));
               AGENT_TRY_ASSIGN(const std::size_t limit,
                                Count(req.get_param_value("limit"), "limit", kDefaultReadLimit));
               // Count only parses, so the range is checked here: "limit=0" is refused, while a
               // missing limit has already become 1000.
               if (limit < 1 || limit > kMaxReadLimit) {
                 return Err(Errorf("limit must be from 1 to {}", kMaxReadLimit));
               }
               AGENT_TRY_ASSIGN(auto messages, broker.Read(topic, static_cast<std::int64_t>(offset),
                                                           limit, kReadTimeout));
               json::List list;
               for (const auto& message : messages) list.push_back(MessageJson(message));
               // Where the next read should start. It follows the last message's own offset, so
               // gaps do no harm: offsets 5, 6 and 9 give 10. When nothing was read it repeats the
               // requested offset, and a client can poll with it unchanged.
               const double next =
                   static_cast<double>(messages.empty() ? static_cast<std::int64_t>(offset)
                                                        : messages.back().offset + 1);
               return json::Map{{"messages", std::move(list)}, {"next_offset", next}};
             }));
}

}  // namespace agent::sandbox::kafka
