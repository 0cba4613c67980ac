#pragma once

// Envelopes of records in and out of a transform, and a transform's log lines, for tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/transforms/record_batch.h"
#include "json/json.h"
#include "message/message.h"
#include "runtime/component.h"
#include "support/capture_writer.h"

namespace agent::components::testing {

inline json::Value J(const std::string& text) {
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : json::Value();
}

/// Records from a JSON array text.
inline Records RecordsOf(const std::string& json_array) {
  const json::Value parsed = J(json_array);
  return parsed.IsList() ? *parsed.AsList() : Records{};
}

inline std::string Encode(const Records& records) {
  return json::Encode(json::Value(json::List(records.begin(), records.end())));
}

/// A transform under test with its log lines captured at debug level.
template <class Transform>
class Harness {
 public:
  Harness() { transform_.SetLogger(log::Logger(log_, log::Level::Debug)); }

  Transform& operator*() { return transform_; }
  Transform* operator->() { return &transform_; }
  agent::testing::CaptureWriter& Logs() { return *log_; }

  /// Sends `records` through Transform in an envelope and checks that the result is an envelope
  /// with a fresh ID and the same answer queues; returns the records it carries.
  Records Run(Records records) {
    const runtime::Payload in =
        message::Message::New(runtime::Payload::Make(std::move(records)), success_, error_);
    const std::string in_id = in.Get<message::Message>()->ID();
    const runtime::Payload out = transform_.Transform(in);
    const auto* envelope = out.Get<message::Message>();
    if (envelope == nullptr) {
      ADD_FAILURE() << "not an envelope: " << out.TypeName();
      return {};
    }
    EXPECT_NE(envelope->ID(), in_id);
    EXPECT_EQ(envelope->Success(), success_);
    EXPECT_EQ(envelope->Error(), error_);
    const auto* batch = envelope->Data().template Get<Records>();
    if (batch == nullptr) {
      ADD_FAILURE() << "not a batch of records: " << envelope->Data().TypeName();
      return {};
    }
    return *batch;
  }

 private:
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
  Transform transform_;
  message::QueuePtr success_ = std::make_shared<runtime::Queue>(1);
  message::QueuePtr error_ = std::make_shared<runtime::Queue>(1);
};

/// Values a transform cannot read, with the reading error each gives.
struct BadInput {
  const char* name;
  runtime::Payload value;
  std::string error;
};

inline std::vector<BadInput> BadInputs() {
  auto success = std::make_shared<runtime::Queue>(1);
  auto error = std::make_shared<runtime::Queue>(1);
  return {
      {"plain_record", runtime::Payload::Make(J(R"({"type":"ipv4"})")),
       "type assertion failed: expected agent::message::Message, got agent::json::Value"},
      {"absent", runtime::Payload(),
       "type assertion failed: expected agent::message::Message, got <nil>"},
      {"envelope_of_text",
       message::Message::New(runtime::Payload::Make(std::string("batch")), success, error),
       "type assertion failed: expected std::vector<agent::json::Value>, got std::string"},
  };
}

}  // namespace agent::components::testing
