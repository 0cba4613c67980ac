#include <fmt/format.h>
#include <gtest/gtest.h>

#include "components/client_options.h"
#include "components/generators/download/feeds_api_generator.h"
#include "components/generators/replay/replay_cfg.h"
#include "components/sinks/feeds_db/feeds_db_sink.h"
#include "download_fixture.h"
#include "message/message.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::components {
namespace {

class FeedsDownload : public testing::DownloadFixture {
 protected:
  /// A generator node over its own API client and service, initialised like the runtime does.
  std::unique_ptr<FeedsAPIGenerator> Generator(config::Duration interval = {1, "h"},
                                               std::int64_t limit = 0) {
    auto generator = NewFeedsAPIGenerator(deps_);
    generator->SetLogger(Logger());
    components::FeedsAPIGeneratorCfg cfg;
    cfg.name = "feeds";
    cfg.schedule.interval = interval;
    cfg.server = Server();
    cfg.support = "support@example.com";
    cfg.filter.pagination.limit = limit;
    EXPECT_TRUE(generator->Init(cfg));
    return generator;
  }

  std::unique_ptr<FeedsDBSink> Sink() {
    auto sink = NewFeedsDBSink(service::NewFeedsService(deps_.feeds, deps_.feeds_state));
    sink->SetLogger(Logger());
    EXPECT_TRUE(sink->Init(components::FeedsDBSinkCfg{}));
    return sink;
  }

  /// Runs one generator node into one sink node until `done` holds.
  void RunUntil(const std::function<bool()>& done, config::Duration interval = {1, "h"},
                std::int64_t limit = 0) {
    auto generator = Generator(interval, limit);
    auto sink = Sink();
    testing::Pipeline pipeline(
        [&](const Context& ctx, runtime::Queue& out) { generator->Generate(ctx, out); },
        [&](runtime::Payload value) { (void)sink->Sink(std::move(value)); });
    EXPECT_TRUE(Eventually(done));
  }

  std::int64_t Stored() const { return Query("SELECT count(*) FROM feeds"); }
  std::int64_t Cursor() const { return Query("SELECT \"from\" FROM feeds_states WHERE id = 1"); }
  std::int64_t Newest() const { return Query("SELECT max(updated_at) FROM feeds"); }
  std::string StateError() const {
    auto state = deps_.feeds_state->Get(Context());
    return state ? state->Error : "<unreadable>";
  }
  std::size_t Finished() const {
    return Logged(log::Level::Info, "no feeds received from api").size();
  }
};

TEST_F(FeedsDownload, FirstStartDownloadsEveryPageAndMovesTheCursorAfterEach) {
  StartPlatform({.data = {.indicators = 2500}});
  RunUntil([&] { return Finished() == 1; });

  EXPECT_EQ(Stored(), 2500);
  EXPECT_EQ(Cursor(), Newest());
  std::vector<std::string> stored;
  for (const auto& line : logs_->Lines(log::Level::Info)) {
    if (line.fields.count("stored")) stored.push_back(line.fields.at("stored"));
  }
  // A full page leaves its last update time for the next page, where it comes whole.
  EXPECT_EQ(stored, (std::vector<std::string>{"999", "1998", "2500"}));
  EXPECT_EQ(StateError(), "");
  // Stopping the node is a cancelled worker: a stop, not a failure.
  EXPECT_TRUE(Eventually([&] { return !Logged(log::Level::Info, "job stopped").empty(); }));
  EXPECT_TRUE(Logged(log::Level::Error, "job failed").empty());
}

// A platform that pages by count alone ends pages inside runs of equal times; asking strictly
// after the last time of such a page would skip the rest of the run.
TEST_F(FeedsDownload, RunsOfEqualTimesSplitAcrossPagesAreDownloadedWhole) {
  StartPlatform({.data = {.indicators = 0, .quirks = {.split_runs = true}}});
  // Runs of 1, 250 (longer than a page of 100) and 130 (longer than the page left after the
  // first), then 40 distinct times.
  Control("POST", "/_control/indicators", R"({"count": 1, "updated_at": 1700000000000001})");
  Control("POST", "/_control/indicators", R"({"count": 250, "updated_at": 1700000000000002})");
  Control("POST", "/_control/indicators", R"({"count": 130, "updated_at": 1700000000000003})");
  for (int n = 0; n < 40; ++n) {
    Control("POST", "/_control/indicators",
            fmt::format(R"({{"count": 1, "updated_at": {}}})", 1700000000000004 + n));
  }
  RunUntil([&] { return Finished() == 1; }, {1, "h"}, 100);

  EXPECT_EQ(Stored(), 421);
  EXPECT_EQ(Cursor(), Newest());
  EXPECT_EQ(StateError(), "");
  EXPECT_TRUE(Logged(log::Level::Error,
                     "indicators of one update time fill a whole page, more of "
                     "that time may be missed")
                  .empty());
}

// Beyond the largest page nothing can be asked for: the loss is said, with its time and size.
TEST_F(FeedsDownload, ARunLongerThanTheLargestPageIsLoggedWithItsTimeAndSize) {
  StartPlatform({.data = {.indicators = 0, .quirks = {.split_runs = true}}});
  Control("POST", "/_control/indicators", R"({"count": 1200, "updated_at": 1700000000000002})");
  Control("POST", "/_control/indicators", R"({"count": 5, "updated_at": 1700000000000003})");
  RunUntil([&] { return Finished() == 1; }, {1, "h"}, 100);

  const auto overflow = Logged(log::Level::Error,
                               "indicators of one update time fill a whole page, more of that "
                               "time may be missed");
  ASSERT_EQ(overflow.size(), 1u);
  EXPECT_EQ(overflow[0].fields.at("updated_at"),
            rfc3339::FormatLocal(1700000000000002, rfc3339::Fraction::Micros));
  EXPECT_EQ(overflow[0].fields.at("received"), "1000");
  EXPECT_EQ(overflow[0].fields.at("limit"), "1000");
  // The largest page of the run and everything after it.
  EXPECT_EQ(Stored(), 1005);
  EXPECT_EQ(Cursor(), Newest());
}

TEST_F(FeedsDownload, CatalogueChangeDropsEverythingAndDownloadsAgain) {
  StartPlatform({.data = {.indicators = 1500}});
  RunUntil([&] { return Finished() == 1; });
  ASSERT_EQ(Stored(), 1500);
  ASSERT_TRUE(deps_.feeds->UpdateState(Context(), "misp", Cursor()));
  const auto hash_before = deps_.feeds_state->Get(Context())->UserSettingsHash;

  Control("PUT", "/_control/tree", R"({"feeds":[{"id":"only","name":"Only feed"}]})");
  RunUntil([&] { return Finished() == 2; });

  EXPECT_EQ(Stored(), 1500);
  EXPECT_EQ(Cursor(), Newest());
  EXPECT_EQ(Query("SELECT count(*) FROM sink_states"), 0) << "delivery cursors are dropped";
  EXPECT_NE(deps_.feeds_state->Get(Context())->UserSettingsHash, hash_before);
  // The whole data set was served twice: once per catalogue.
  EXPECT_EQ(Logged(log::Level::Info, "").size(), 4U);
}

TEST_F(FeedsDownload, SourceFaultsAreRecordedAndTheNextRunRetries) {
  struct Case {
    const char* name;
    const char* fault;
    const char* error;
  };
  const Case cases[] = {
      {"server error", R"({"kind":"status","status":502,"count":1,"path":"/api/v2/feeds"})",
       "502 Bad Gateway"},
      {"truncated page", R"({"kind":"truncate","count":2,"path":"/api/v2/feeds"})", ""},
      {"not json", R"({"kind":"invalid","count":2,"path":"/api/v2/feeds"})", ""},
      {"dropped connection", R"({"kind":"drop","count":2,"path":"/api/v2/feeds"})", ""},
      {"time-out", R"({"kind":"latency","latency_ms":3000,"count":2,"path":"/api/v2/feeds"})",
       "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartPlatform({.data = {.indicators = 1000}});
    RunUntil([&] { return Finished() == 1; });
    const std::int64_t cursor = Cursor();
    ASSERT_EQ(Stored(), 1000);

    // New indicators appear, and the platform fails while they are fetched.
    Control("POST", "/_control/indicators", R"({"count":700})");
    Control("POST", "/_control/faults", c.fault);
    const std::string support = "пожалуйста обратитесь в службу поддержки support@example.com";
    RunUntil([&] { return !Logged(log::Level::Error, support).empty(); });
    EXPECT_EQ(Cursor(), cursor);
    EXPECT_EQ(Stored(), 1000);
    const std::string recorded = StateError();
    EXPECT_NE(recorded, "");
    EXPECT_NE(recorded.find(c.error), std::string::npos) << c.name << ": " << recorded;

    // The fault has passed: the next run fetches what is missing.
    ASSERT_TRUE(control_->Delete("/_control/faults"));
    RunUntil([&] { return Finished() == 2; });
    EXPECT_EQ(Stored(), 1700);
    EXPECT_EQ(Cursor(), Newest());
    EXPECT_EQ(StateError(), recorded) << "a successful page does not clear the recorded error";

    sandbox_->Stop();
    ASSERT_TRUE(deps_.feeds->Drop(Context()));
    ASSERT_TRUE(deps_.feeds_state->Save(Context(), std::nullopt));
    logs_ = std::make_shared<testing::CaptureWriter>();
  }
}

TEST_F(FeedsDownload, LockedDatabaseFailsThePageAndKeepsTheCursor) {
  StartPlatform({.data = {.indicators = 300}});
  // Another process holds the write lock beyond the busy timeout.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &other), SQLITE_OK);
  // The catalogue is known already, so that the page's write is the first to meet the lock.
  service::FeedsAPIOptions api;
  api.client = ClientOptionsOf(Server());
  auto service = service::NewFeedsService(api, deps_.feeds, deps_.feeds_state);
  ASSERT_TRUE(service) << service.error().message();
  ASSERT_FALSE((*service)->CheckState(Context()).error);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  RunUntil([&] { return !Logged(log::Level::Error, "failed to save feed indicators").empty(); });
  const auto failed = Logged(log::Level::Error, "failed to save feed indicators").front();
  EXPECT_NE(failed.fields.at("error").find("save indicators"), std::string::npos)
      << failed.fields.at("error");
  EXPECT_EQ(Logged(log::Level::Error, "save feed indicators").size(), 1U);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(Cursor(), 0);
  EXPECT_EQ(Stored(), 0);
}

TEST(FeedsAPIGeneratorInit, RefusesAnotherClassesConfiguration) {
  auto generator = NewFeedsAPIGenerator({});
  auto init = generator->Init(components::FeedsDBGeneratorCfg{});
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(),
            "type assertion failed: expected agent.FeedsAPIGenerator, got agent.FeedsDBGenerator");
}

/// The sink alone: what it answers for each kind of value.
class FeedsDBSinkAnswers : public FeedsDownload {
 protected:
  message::QueuePtr success_ = std::make_shared<runtime::Queue>(1);
  message::QueuePtr failure_ = std::make_shared<runtime::Queue>(1);
};

TEST_F(FeedsDBSinkAnswers, PagesAreStoredAndAcknowledgedOnce) {
  auto sink = Sink();
  std::vector<domain::FeedIndicator> page;
  for (int i = 0; i < 1000; ++i) {
    page.push_back({domain::UUID::NewRandom(), "IPV4", "10.0.0.1", "UNKNOWN", i, "{}"});
  }
  ASSERT_TRUE(sink->Sink(message::Message::New(runtime::Payload::Make(page), success_, failure_)));
  EXPECT_EQ(success_->Size(), 1U);
  EXPECT_EQ(failure_->Size(), 0U);
  EXPECT_EQ(Stored(), 1000);

  // The same indicator again, same time, new body: only the body changes.
  success_->Receive();
  page.resize(1);
  page[0].Type = "URL";
  page[0].Body = R"({"new":true})";
  ASSERT_TRUE(sink->Sink(message::Message::New(runtime::Payload::Make(page), success_, failure_)));
  EXPECT_EQ(Query("SELECT count(*) FROM feeds WHERE type = 'IPV4' AND CAST(body AS TEXT) = "
                  "'{\"new\":true}'"),
            1);

  success_->Receive();
  ASSERT_TRUE(sink->Sink(message::Message::New(
      runtime::Payload::Make(std::vector<domain::FeedIndicator>{}), success_, failure_)));
  EXPECT_EQ(success_->Size(), 1U) << "an empty page is acknowledged too";
  EXPECT_EQ(Stored(), 1000);
}

TEST_F(FeedsDBSinkAnswers, ValuesThatAreNotIndicatorPagesAreRefused) {
  auto sink = Sink();
  EXPECT_FALSE(sink->Sink(runtime::Payload::Make(std::string("loose value"))));
  EXPECT_EQ(success_->Size() + failure_->Size(), 0U);

  // An envelope of another batch type is answered with the failure, so its sender stops waiting.
  auto refused = sink->Sink(message::Message::New(
      runtime::Payload::Make(std::vector<std::string>{"x"}), success_, failure_));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("type assertion failed"), std::string::npos);
  EXPECT_EQ(failure_->Size(), 1U);
  EXPECT_EQ(Logged(log::Level::Error, "parse message").size(), 2U);
  EXPECT_EQ(Stored(), 0);
}

}  // namespace
}  // namespace agent::components
