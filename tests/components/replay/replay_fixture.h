#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/generators/replay/feeds_db_generator.h"
#include "message/delivery.h"
#include "repository/database.h"
#include "repository/feeds_fixture.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "service/feeds_service.h"
#include "support/capture_writer.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "transport/rest/feeds_api.h"

namespace agent::components::testing {

/// The batches a test sink has taken, in the order they arrived.
class TakenBatches {
 public:
  std::vector<json::List> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }
  std::vector<std::size_t> Sizes() {
    std::vector<std::size_t> sizes;
    for (const auto& batch : Batches()) sizes.push_back(batch.size());
    return sizes;
  }

 protected:
  std::mutex mu_;  // guards batches_ and what the sink keeps besides
  std::vector<json::List> batches_;
};

/// Stands in for the delivery sink at the end of a pipeline: takes every envelope the generator
/// sends, keeps its records, and answers each as `answer` decides (nothing: delivered).
class RecordingSink : public TakenBatches {
 public:
  using Answer = std::function<std::optional<Error>(std::size_t batch, const json::List& records)>;

  RecordingSink(runtime::Queue& in, Answer answer)
      : answer_(std::move(answer)), thread_([this, &in] { Drain(in); }) {}

 private:
  void Drain(runtime::Queue& in) {
    while (auto value = in.Receive()) {
      auto delivery = message::Accept<json::List>(*value, log::Logger());
      ASSERT_TRUE(delivery) << delivery.error().message();
      std::size_t index = 0;
      {
        std::lock_guard lock(mu_);
        index = batches_.size();
        batches_.push_back(delivery->Items());
      }
      if (auto failure = answer_(index, delivery->Items())) {
        std::move(*delivery).Fail(*failure);
      } else {
        std::move(*delivery).Done();
      }
    }
  }

  Answer answer_;
  std::jthread thread_;
};

/// A sink whose answers the test gives: it takes every envelope the generator sends and keeps it
/// until `Answer` is called for it, so a test controls how many batches are out and the order in
/// which they are answered.
class HeldSink : public TakenBatches {
 public:
  explicit HeldSink(runtime::Queue& in) : thread_([this, &in] { Drain(in); }) {}

  /// Waits until `count` batches have arrived.
  bool WaitForBatches(std::size_t count) {
    return agent::testing::WaitFor(
        [&] {
          std::lock_guard lock(mu_);
          return held_.size() >= count;
        },
        std::chrono::seconds(60));
  }
  /// Answers batch `index` (counted from 0 in the order of arrival): delivered, or failed.
  void Answer(std::size_t index, std::optional<Error> failure) {
    std::optional<message::Delivery<json::List>> delivery;
    {
      std::lock_guard lock(mu_);
      delivery = std::move(held_.at(index));
    }
    if (failure) {
      std::move(*delivery).Fail(*failure);
    } else {
      std::move(*delivery).Done();
    }
  }

 private:
  void Drain(runtime::Queue& in) {
    while (auto value = in.Receive()) {
      auto delivery = message::Accept<json::List>(*value, log::Logger());
      ASSERT_TRUE(delivery) << delivery.error().message();
      std::lock_guard lock(mu_);
      batches_.push_back(delivery->Items());
      held_.push_back(std::move(*delivery));
    }
  }

  std::deque<std::optional<message::Delivery<json::List>>> held_;
  std::jthread thread_;
};

/// A generator running its Generate in a thread of its own, feeding a `TestSink` made over its
/// output queue, until the object goes.
template <class TestSink>
class Driven {
 public:
  template <class... SinkArgs>
  explicit Driven(runtime::GeneratorComponent& generator, SinkArgs&&... sink_args)
      : sink_(out_, std::forward<SinkArgs>(sink_args)...), thread_([this, &generator] {
          generator.Generate(ctx_, out_);
          out_.Close();
        }) {}
  ~Driven() {
    cancel_();
    thread_.join();
  }
  Driven(const Driven&) = delete;
  Driven& operator=(const Driven&) = delete;

  TestSink& Sink() { return sink_; }

 private:
  std::pair<Context, CancelFunc> pair_ = WithCancel(Context());
  Context ctx_ = pair_.first;
  CancelFunc cancel_ = pair_.second;
  runtime::Queue out_{8};
  TestSink sink_;
  std::thread thread_;
};

/// A sink that answers as a function of the batch decides.
using Running = Driven<RecordingSink>;
/// A sink whose answers the test gives; batches still held at the end are left unanswered.
using HeldRun = Driven<HeldSink>;

/// A real database file with the repositories and the feeds service over it.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = repository::NewSQLiteDB((dir_.path() / "db.sqlite").string());
    ASSERT_TRUE(db) << db.error().message();
    auto feeds = repository::NewFeeds(*db);
    ASSERT_TRUE(feeds) << feeds.error().message();
    auto state = repository::NewFeedsState(*db);
    ASSERT_TRUE(state) << state.error().message();
    db_ = *db;
    repo_ = *feeds;
    service_ = service::NewFeedsService(*feeds, *state);
    sql_ = std::make_unique<agent::testing::RawDb>(dir_.path() / "db.sqlite");
  }

  void Store(const std::vector<domain::FeedIndicator>& feeds) {
    ASSERT_TRUE(service_->SaveFeeds(Context(), feeds));
  }

  template <class Generator, class Config>
  std::unique_ptr<Generator> New(const Config& cfg) {
    auto generator = std::make_unique<Generator>(service_, std::chrono::milliseconds(10));
    generator->SetLogger(log::Logger(log_, log::Level::Debug));
    auto init = generator->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return generator;
  }

  bool Logged(const std::string& message, std::size_t times = 1) {
    return agent::testing::WaitFor([&] { return log_->WithMessage(message).size() >= times; },
                                   std::chrono::seconds(60));
  }

  std::string Cursor(const std::string& name) {
    return sql_->One("SELECT \"from\" FROM sink_states WHERE name = '" + name + "'");
  }

  agent::testing::TempDir dir_;
  std::shared_ptr<repository::Database> db_;
  /// The indicator store under the service, for what only the download does (a catalogue reset).
  std::shared_ptr<domain::FeedsRepo> repo_;
  std::shared_ptr<service::FeedsService> service_;
  std::unique_ptr<agent::testing::RawDb> sql_;
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

inline components::FeedsDBGeneratorCfg DBGeneratorConfig(std::string name) {
  components::FeedsDBGeneratorCfg cfg;
  cfg.name = std::move(name);
  cfg.sourceName = "feeds_db_generator";
  cfg.schedule.interval = {1, "h"};
  return cfg;
}

inline components::FeedsFailedDBGeneratorCfg FailedGeneratorConfig(std::string target) {
  components::FeedsFailedDBGeneratorCfg cfg;
  cfg.name = target + "_failed";
  cfg.sourceName = "feeds_failed_db_generator";
  cfg.feedGenName = std::move(target);
  cfg.schedule.interval = {1, "h"};
  return cfg;
}

inline std::optional<Error> Deliver(std::size_t, const json::List&) { return std::nullopt; }

}  // namespace agent::components::testing
