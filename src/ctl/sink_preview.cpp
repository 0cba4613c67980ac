/*
 * Shows what a sink would send for one record without sending it. NewSinkPreview picks an
 * implementation by the type of the sink's configuration and gives it the settings it needs. About
 * then describes those settings, and Deliver passes a batch of one record to the row, message or
 * request builders and returns the result twice, as JSON and as lines of text. A record the
 * builders reject comes back as a delivery that carries the error.
 */
#include "ctl/sink_preview.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "components/sinks/csv/csv_rows.h"
#include "components/sinks/cybertrace/cybertrace_sink.h"
#include "components/sinks/kafka/kafka_messages.h"
#include "components/sinks/kafka/kafka_sink_cfg.h"
#include "components/sinks/nad/nad_sink.h"
#include "ctl/misp_preview.h"
#include "json/json.h"
#include "service/cybertrace_service.h"
#include "service/nad_service.h"
#include "transport/rest/cybertrace_json.h"

namespace agent::ctl {
namespace {

// A refusal has a null sent value and no lines, so the error is all it carries.
Delivery Refused(Error error) { return Delivery{nullptr, {}, std::move(error)}; }

/// The error of a batch of one record, without the record's position in it.
Error Unplaced(const Error& error) { return error.Cause().value_or(error); }

// Formats a record as one CSV row. The JSON form keeps the row's line ending, the text form drops
// it.
class CSVPreview final : public SinkPreview {
 public:
  explicit CSVPreview(components::CSVRows rows) : rows_(std::move(rows)) {}

  std::vector<std::string> About() const override {
    return {fmt::format("columns {}; rows end with {}", fmt::join(rows_.Columns(), ", "),
                        rows_.Format().use_crlf ? "CR LF" : "LF")};
  }

  Delivery Deliver(const json::Value& record) const override {
    std::string row = rows_.Row(record);
    // For "a,b\r\n" the last other character is at index 2, so three characters stay. If the row
    // is only a line ending, npos plus one wraps to 0 and the shown text is empty.
    std::string shown = row.substr(0, row.find_last_not_of("\r\n") + 1);
    return Delivery{json::Map{{"row", std::move(row)}}, {"row " + shown}, std::nullopt};
  }

 private:
  components::CSVRows rows_;
};

// Shows the messages built for the configured topics, which may be several for one record.
class KafkaPreview final : public SinkPreview {
 public:
  explicit KafkaPreview(std::vector<std::string> topics) : topics_(std::move(topics)) {}

  std::vector<std::string> About() const override {
    if (topics_.empty()) return {"no topics: nothing is published"};
    return {fmt::format("topics {}", fmt::join(topics_, ", "))};
  }

  Delivery Deliver(const json::Value& record) const override {
    auto messages = components::BuildKafkaMessages(topics_, json::List{record});
    if (!messages) return Refused(messages.error());
    Delivery delivery;
    json::List sent;
    for (const auto& message : *messages) {
      // The sink keys every message; a message without one would show null.
      const json::Value key = message.key ? json::Value(*message.key) : json::Value();
      // The text form writes "(none)" for a missing key where the JSON form has null, so a real
      // key is not confused with an absent one in JSON.
      delivery.lines.push_back(fmt::format("message to {}: key {} value {}", message.topic,
                                           message.key.value_or("(none)"), message.value));
      sent.push_back(json::Map{{"topic", message.topic}, {"key", key}, {"value", message.value}});
    }
    // Set even when no message was built: the list is then empty, which differs from the null of a
    // refusal.
    delivery.sent = json::Map{{"messages", std::move(sent)}};
    return delivery;
  }

 private:
  std::vector<std::string> topics_;
};

// Shows a record as one value added to or removed from the configured list.
class NADPreview final : public SinkPreview {
 public:
  explicit NADPreview(domain::NADList list) : list_(std::move(list)) {}

  std::vector<std::string> About() const override {
    return {fmt::format("list {} (colour {}, type {}), created when missing", list_.Name,
                        list_.Color, list_.Type)};
  }

  Delivery Deliver(const json::Value& record) const override {
    auto changes = service::SortNADChanges(json::List{record});
    // The batch holds a single record, so its position in the error would mean nothing to the
    // reader.
    if (!changes) return Refused(Unplaced(changes.error()));
    const bool add = !changes->additions.empty();
    // One record becomes either an addition or a removal, so the first element of the list that
    // applies is the whole change. Additions are objects with a Value, removals are plain strings.
    std::string value = add ? changes->additions.front().Value : changes->removals.front();
    // Formatted before value is moved into the JSON map below.
    std::string line = fmt::format("{} {} {} list {}", add ? "add" : "remove", value,
                                   add ? "to" : "from", list_.ExternalKey);
    return Delivery{json::Map{{"list", list_.ExternalKey},
                              {"change", add ? "add" : "remove"},
                              {"value", std::move(value)}},
                    {std::move(line)},
                    std::nullopt};
  }

 private:
  domain::NADList list_;
};

// Shows the entry that a put or a delete would carry; the columns decide what context goes into
// it.
class CyberTracePreview final : public SinkPreview {
 public:
  CyberTracePreview(domain::CTSupplier supplier, std::vector<std::string> columns)
      : supplier_(std::move(supplier)), columns_(std::move(columns)) {}

  std::vector<std::string> About() const override {
    return {
        fmt::format("supplier {}, created when missing; context from {}", supplier_.Name,
                    columns_.empty() ? "no column" : fmt::format("{}", fmt::join(columns_, ", ")))};
  }

  Delivery Deliver(const json::Value& record) const override {
    auto requests = service::SortCyberTraceRequests(json::List{record}, columns_);
    if (!requests) return Refused(requests.error());
    const bool put = !requests->puts.empty();
    // The entry exactly as the request body holds it, which is a list of entries.
    auto body = json::Parse(rest::EncodeIndicators(put ? requests->puts : requests->deletes));
    json::Value entry = body && body->IsList() ? body->AsList()->front() : json::Value();
    // The text must be made first, because entry is moved into the map on the next statement.
    std::string line = fmt::format("{} {}", put ? "put" : "delete", json::Encode(entry));
    return Delivery{json::Map{{"supplier", supplier_.Name},
                              {"operation", put ? "put" : "delete"},
                              {"entry", std::move(entry)}},
                    {std::move(line)},
                    std::nullopt};
  }

 private:
  domain::CTSupplier supplier_;
  std::vector<std::string> columns_;
};

/// A sink whose output a preview does not work out: the record alone is shown.
class UnshownPreview final : public SinkPreview {
 public:
  explicit UnshownPreview(std::string source) : source_(std::move(source)) {}

  std::vector<std::string> About() const override {
    return {fmt::format("what a {} sends is not shown", source_)};
  }
  // An empty delivery has neither lines nor an error, so it does not read as a refusal.
  Delivery Deliver(const json::Value& /*record*/) const override { return {}; }

 private:
  std::string source_;
};

}  // namespace

// Tries the known sink configurations in turn. Each match holds a pointer, hence the double
// dereference. Settings that cannot be turned into rows, a list or a supplier fail here, before
// any record is read, while an unknown sink type is no error and falls through to the last line.
Result<std::unique_ptr<SinkPreview>> NewSinkPreview(const config::SinkCfg& sink) {
  if (const auto csv = config::Cast<components::CSVSinkCfg>(sink)) {
    AGENT_TRY_ASSIGN(auto rows, components::CSVRows::Of(**csv));
    return std::make_unique<CSVPreview>(std::move(rows));
  }
  if (const auto kafka = config::Cast<components::KafkaSinkCfg>(sink)) {
    // Tested first because the next line dereferences the result to reach the topics.
    if (!(*kafka)->GetKafka()) return Err("invalid kafka config");
    return std::make_unique<KafkaPreview>((*kafka)->GetKafka()->common.topics);
  }
  if (const auto nad = config::Cast<components::NADSinkCfg>(sink)) {
    AGENT_TRY_ASSIGN(auto list, components::NADListOf(**nad));
    return std::make_unique<NADPreview>(std::move(list));
  }
  if (const auto cybertrace = config::Cast<components::CyberTraceSinkCfg>(sink)) {
    AGENT_TRY_ASSIGN(auto supplier, components::SupplierOf(**cybertrace));
    return std::make_unique<CyberTracePreview>(std::move(supplier), (*cybertrace)->GetColumns());
  }
  if (const auto misp = config::Cast<components::MispSinkCfg>(sink)) {
    return NewMISPPreview(**misp);
  }
  return std::make_unique<UnshownPreview>(sink.sourceName);
}

}  // namespace agent::ctl
