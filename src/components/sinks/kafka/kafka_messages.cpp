/*
 * Turns a batch of JSON records into Kafka messages. Each record is checked for numbers JSON
 * cannot hold, then keyed and encoded once; the results are afterwards copied for each topic.
 * Since all records pass before the first message is built, a bad one leaves nothing half
 * prepared.
 */
#include "components/sinks/kafka/kafka_messages.h"

#include <cmath>

#include <fmt/format.h>

#include "json/json.h"
#include "tools/hasher/hasher.h"

namespace agent::components {
namespace {

/// The first number of `value` that JSON cannot hold, as text.
std::optional<std::string> UnencodableNumber(const json::Value& value) {
  if (const double* number = value.AsNumber()) {
    if (std::isfinite(*number)) return std::nullopt;
    return std::isnan(*number) ? "NaN" : (*number > 0 ? "+Inf" : "-Inf");
  }
  if (const json::List* list = value.AsList()) {
    // Searches nested values depth-first and stops at the first hit.
    for (const auto& item : *list) {
      if (auto found = UnencodableNumber(item)) return found;
    }
  }
  if (const json::Map* map = value.AsMap()) {
    for (const auto& [key, item] : *map) {
      if (auto found = UnencodableNumber(item)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string KafkaKey(const json::Value& record) {
  if (const json::Value* id = record.Find("id")) {
    // An id that is not a text, such as a number, falls through to the hash.
    if (const std::string* text = id->AsString()) return *text;
  }
  // The shift drops the lowest bit: a hash of 5 gives "0000000000000002", as does a hash of 4.
  return fmt::format("{:016X}", hasher::Hash(record) >> 1);
}

Result<std::vector<kafka::Record>> BuildKafkaMessages(const std::vector<std::string>& topics,
                                                      const json::List& records) {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  keys.reserve(records.size());
  values.reserve(records.size());
  for (const auto& record : records) {
    if (auto bad = UnencodableNumber(record)) {
      return Err(Errorf("json: unsupported value: {}", *bad));
    }
    keys.push_back(KafkaKey(record));
    values.push_back(json::Encode(record));
  }
  std::vector<kafka::Record> messages;
  messages.reserve(topics.size() * records.size());
  // Topics a, b with records 1, 2 give a1, a2, b1, b2.
  for (const auto& topic : topics) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      messages.push_back({topic, keys[i], values[i]});
    }
  }
  return messages;
}

}  // namespace agent::components
