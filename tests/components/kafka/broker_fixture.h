#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/kafka/broker.h"

namespace agent::testing {

/// A one-broker mock Kafka cluster in this process, with the topics "first" and "second".
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = sandbox::kafka::Broker::Start({"first", "second"});
    ASSERT_TRUE(started) << started.error().message();
    broker_ = std::move(*started);
  }

  /// Everything in `topic`, waiting up to 10 s for `expected` messages.
  std::vector<sandbox::kafka::StoredMessage> ReadAll(const std::string& topic,
                                                     std::size_t expected) const {
    std::vector<sandbox::kafka::StoredMessage> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (all.size() < expected && std::chrono::steady_clock::now() < deadline) {
      auto read = broker_->Read(topic, static_cast<std::int64_t>(all.size()), expected - all.size(),
                                std::chrono::seconds(2));
      EXPECT_TRUE(read) << read.error().message();
      if (!read) break;
      for (auto& message : *read) all.push_back(std::move(message));
    }
    // Nothing beyond what was expected.
    auto rest = broker_->Read(topic, static_cast<std::int64_t>(all.size()), 1,
                              std::chrono::milliseconds(500));
    EXPECT_TRUE(rest && rest->empty()) << "more messages than expected in " << topic;
    return all;
  }

  std::unique_ptr<sandbox::kafka::Broker> broker_;
};

}  // namespace agent::testing
