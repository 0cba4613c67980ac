#pragma once

// What every sink test asks: hand a sink one batch in an envelope, with answer queues of the
// test's own, and see how the sink answered it. A sink answers before Sink returns, so the
// answer is read as soon as it does.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "json/value.h"
#include "message/message.h"
#include "runtime/component.h"
#include "runtime/payload.h"

namespace agent::testing {

/// How a sink answered one batch.
struct Answer {
  /// Answered done.
  bool done = false;
  /// The failure's text; "<no answer>" when neither queue got an answer, "<not an error>" when
  /// the failure carried no error.
  std::string error;
  /// The failure as the sink sent it, to look into its kind and data.
  std::optional<Error> failure;
};

/// Hands `batch` to `sink` in an envelope and returns its answer. Sink's own result must agree
/// with the answer: success for done, an error for a failure.
template <class Batch>
Answer Deliver(runtime::SinkComponent& sink, Batch batch) {
  auto done = std::make_shared<runtime::Queue>(1);
  auto failed = std::make_shared<runtime::Queue>(1);
  const Status result =
      sink.Sink(message::Message::New(runtime::Payload::Make(std::move(batch)), done, failed));
  if (done->TryReceive().value) {
    EXPECT_TRUE(result) << result.error().message();
    return {.done = true, .error = "", .failure = std::nullopt};
  }
  auto answer = failed->TryReceive().value;
  if (!answer) return {.done = false, .error = "<no answer>", .failure = std::nullopt};
  EXPECT_FALSE(result);
  const Error* error = answer->AsAcknowledgeable()->Data().AsError();
  if (error == nullptr) return {.done = false, .error = "<not an error>", .failure = std::nullopt};
  return {.done = false, .error = error->message(), .failure = *error};
}

/// Records, the batch of every delivery sink, also given as a braced list.
inline Answer Deliver(runtime::SinkComponent& sink, json::List records) {
  return Deliver<json::List>(sink, std::move(records));
}

}  // namespace agent::testing
