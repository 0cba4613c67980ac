// The CyberTrace sink: the supplier it builds from its configuration, what it does at start, how
// it answers each batch, and, with the stored-feeds generators in front of it over a real
// database, that only the indicators CyberTrace refused are recorded and resent.

#include "components/sinks/cybertrace/cybertrace_sink.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "base/stop_grace.h"
#include "components/generators/replay/feeds_failed_db_generator.h"
#include "components/replay/replay_fixture.h"
#include "components/sinks/csv/csv_sink_cfg.h"
#include "json/json.h"
#include "message/message.h"
#include "support/cybertrace_emulator.h"
#include "support/deliver.h"
#include "support/process.h"
#include "tools/metrics/api_metrics.h"

namespace agent::components {
namespace {

using agent::testing::CTExchange;
using agent::testing::FeedIDText;
using testing::ReplayTest;

// Reads one series from the rendered text of the default registry. The newline put in front lets
// the first line match like the others, and the space after the name keeps a longer name with the
// same beginning from matching. The + 2 skips that newline and space, and stod stops at the end of
// the number. No value means that the series is not there at all, which differs from 0.
std::optional<double> Sample(const std::string& series) {
  const std::string text = "\n" + metrics::DefaultRegistry().Render();
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at + series.size() + 2));
}

// The base that each test changes where it needs to. Retries are 0 so that a single injected fault
// is enough to fail a request, and the supplier has capitals so that the tests see it lower-cased.
components::CyberTraceSinkCfg Config(const std::string& address, const std::string& name = "ct") {
  components::CyberTraceSinkCfg cfg;
  cfg.name = name;
  cfg.sourceName = "cyber_trace_sink";
  cfg.inputs = {"replay"};
  cfg.server.address = address;
  cfg.server.retries = 0;
  cfg.server.timeout = {5, "s"};
  cfg.supplier = "My-Feed";
  cfg.confidence = 80;
  cfg.retention = {1, "h"};
  cfg.columns = {"zone"};
  return cfg;
}

std::string Value(std::int64_t n) { return fmt::format("10.0.{}.{}", n / 256 % 256, n % 256); }

json::Value Record(std::int64_t n, const std::string& action = "CREATE") {
  return json::Map{
      {"id", FeedIDText(n)}, {"value", Value(n)}, {"action", action}, {"zone", "MALICIOUS"}};
}

/// How a batch was answered: "done", or the failure's text with the indicators it names.
struct Ack {
  std::string answer;
  std::vector<std::string> refused;  // "<uuid>: <reason>" of a RefusedIndicators failure
};

// Turns the sink's answer into texts that compare easily. The refused list is filled only when the
// failure carries RefusedIndicators; a failure of the whole batch, such as a 502, leaves it empty,
// and the tests use that to tell the two apart.
Ack Deliver(CyberTraceSink& sink, json::List records) {
  const agent::testing::Answer answer = agent::testing::Deliver(sink, std::move(records));
  if (answer.done) return {"done", {}};
  Ack ack{answer.error, {}};
  if (const auto* refused =
          answer.failure ? answer.failure->As<service::RefusedIndicators>() : nullptr) {
    for (const auto& failure : refused->GetData()) ack.refused.push_back(failure.Error());
  }
  return ack;
}

TEST(CyberTraceSupplier, IsTheConfiguredOneLowerCasedWithRetentionInWholeMinutes) {
  struct Case {
    std::string supplier;
    config::Duration retention;
    std::int64_t confidence;
    std::string error;  // empty: the supplier below
    domain::CTSupplier expected;
  };
  // Retention is cut to whole minutes, not rounded: 36 h is 2160, 90 s is 1 and 59 s is 0. Names
  // with a slash, a question mark, a space or no characters are refused, and a confidence of 0 or
  // 100 is still accepted.
  const Case cases[] = {
      {"My-Feed", {36, "h"}, 0, "", {.Name = "my-feed", .Confidence = 0, .Retention = 2160}},
      {"feed_1", {90, "s"}, 100, "", {.Name = "feed_1", .Confidence = 100, .Retention = 1}},
      {"f", {59, "s"}, 50, "", {.Name = "f", .Confidence = 50, .Retention = 0}},
      {"f", {1.5, "min"}, 50, "", {.Name = "f", .Confidence = 50, .Retention = 1}},
      {"../admin", {1, "d"}, 50, R"(invalid cyber trace supplier name "../admin")"},
      {"a/indicators", {1, "d"}, 50, R"(invalid cyber trace supplier name "a/indicators")"},
      {"feed?x=1", {1, "d"}, 50, R"(invalid cyber trace supplier name "feed?x=1")"},
      {"my feed", {1, "d"}, 50, R"(invalid cyber trace supplier name "my feed")"},
      {"", {1, "d"}, 50, R"(invalid cyber trace supplier name "")"},
      {"f", {1, "d"}, 101, "invalid cyber trace supplier confidence 101: use 0 to 100"},
      {"f", {1, "d"}, -1, "invalid cyber trace supplier confidence -1: use 0 to 100"},
      {"f", {-1, "min"}, 5, "invalid cyber trace supplier retention -1 minutes: use 0 or more"},
  };
  for (const Case& c : cases) {
    components::CyberTraceSinkCfg cfg = Config("http://127.0.0.1:1");
    cfg.supplier = c.supplier;
    cfg.retention = c.retention;
    cfg.confidence = c.confidence;
    cfg.vendor = "";
    const auto supplier = SupplierOf(cfg);
    if (c.error.empty()) {
      ASSERT_TRUE(supplier) << c.supplier << ": " << supplier.error().message();
      EXPECT_EQ(*supplier, c.expected) << c.supplier;
    } else {
      ASSERT_FALSE(supplier) << c.supplier;
      // Only the start is compared, so a message may go on with further detail after the listed
      // text.
      EXPECT_TRUE(supplier.error().message().starts_with(c.error)) << supplier.error().message();
    }
  }
}

class CyberTraceSinkTest : public ::testing::Test {
 protected:
  // The logger is set before Init because Init already logs, for example when it empties the
  // supplier. A failed Init is reported with EXPECT, since ASSERT cannot be used in a function
  // that returns a value, so the sink is handed back even then.
  std::unique_ptr<CyberTraceSink> NewSink(const components::CyberTraceSinkCfg& cfg) {
    auto sink = std::make_unique<CyberTraceSink>();
    sink->SetLogger(log::Logger(log_, log::Level::Debug));
    auto init = sink->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return sink;
  }

  agent::testing::CyberTraceEmulator emulator_;
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

TEST_F(CyberTraceSinkTest, InitRefusesWhatCannotWork) {
  auto sink = std::make_unique<CyberTraceSink>();
  components::CSVSinkCfg csv;
  EXPECT_EQ(sink->Init(csv).error().message(),
            "type assertion failed: expected agent.CyberTraceSink, got agent.CSVSink");
  EXPECT_EQ(sink->Init(Config("")).error().message(), "invalid api address");
  components::CyberTraceSinkCfg bad = Config(emulator_.Address());
  bad.supplier = "a/b";
  EXPECT_FALSE(sink->Init(bad));
  // All three configurations are refused while they are checked, before a request is made.
  EXPECT_TRUE(emulator_.Exchanges().empty()) << "nothing reaches CyberTrace";
}

TEST_F(CyberTraceSinkTest, CleanListEmptiesTheSupplierAtStartAndSaysSo) {
  emulator_.Seed(
      R"({"name":"my-feed","confidence":80,"retention":60,"indicators":[{"indicator":"old"}]})");
  components::CyberTraceSinkCfg cfg = Config(emulator_.Address());
  cfg.cleanList = true;
  auto sink = NewSink(cfg);
  // The whole list is compared, so a second request at start, such as one that creates the
  // supplier again, would fail the test.
  EXPECT_EQ(emulator_.Exchanges(),
            (std::vector<CTExchange>{{"DELETE", "/api/1.1/suppliers/my-feed", 200, ""}}));
  EXPECT_TRUE(emulator_.Supplier("my-feed").IsNull());
  const auto warned = log_->WithMessage("supplier emptied by cleanList");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].Text("supplier"), "my-feed");

  // The next delivery makes it again.
  EXPECT_EQ(Deliver(*sink, {Record(1)}).answer, "done");
  // One indicator is held, the delivered one: the seeded "old" did not come back with the new
  // supplier.
  EXPECT_EQ(emulator_.Held("my-feed").size(), 1u);
}

TEST_F(CyberTraceSinkTest, CleanListWithAnUnreachableServerOnlyWarns) {
  // Nothing is expected to listen on port 1, so the connection fails quickly. NewSink still
  // expects Init to succeed: a supplier that cannot be emptied does not keep the sink from
  // starting.
  components::CyberTraceSinkCfg cfg = Config("http://127.0.0.1:1");
  cfg.cleanList = true;
  auto sink = NewSink(cfg);
  const auto warned = log_->WithMessage("failed to delete supplier");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_TRUE(log_->WithMessage("supplier emptied by cleanList").empty());
}

// Emptying the supplier at start is outgoing work like any delivery: a stop that comes while
// CyberTrace holds the request unanswered cuts it off within the stop's grace, not after the
// server's time-out, and that is no failure.
TEST_F(CyberTraceSinkTest, AStopCutsOffACleanListThatCyberTraceNeverAnswers) {
  const agent::testing::SandboxEmulator& sandbox = emulator_;
  sandbox.Control("POST", "/_control/faults", R"({"kind":"silent","path":"/api/1.1"})");
  components::CyberTraceSinkCfg cfg = Config(emulator_.Address());
  cfg.cleanList = true;
  // Far longer than the waits below, so an Init that ends in time was ended by the stop and not by
  // this time-out.
  cfg.server.timeout = {20, "s"};
  StopGrace stop(std::chrono::seconds(3));
  CyberTraceSink sink;
  sink.SetLogger(log::Logger(log_, log::Level::Debug));
  // Must come before Init, which already sends the request that the stop has to cut off.
  sink.SetStopContext(stop.Work());
  // Init blocks on the silent server and so needs its own thread. It uses sink and cfg by
  // reference; both outlive it, because the future is declared later and its destructor waits for
  // the task.
  auto init = std::async(std::launch::async, [&] { return sink.Init(cfg); });
  // The stop may begin only once the emulator reports that it has held a request back; otherwise
  // it could come before the request was sent, and the cut-off would not be tested.
  ASSERT_TRUE(agent::testing::WaitFor([&] {
    const json::Value faults = sandbox.Control("GET", "/_control/faults");
    const json::Value* injected = faults.Find("injected");
    return injected != nullptr && injected->IsNumber() && *injected->AsNumber() >= 1;
  }));

  // The stop must be over in 4 s: the grace ends in 1 s.
  auto [stop_ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(4));
  stop.Begin(stop_ctx);
  ASSERT_EQ(init.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(init.get()) << "the start goes on";
  const auto noted = log_->WithMessage("failed to delete supplier");
  ASSERT_EQ(noted.size(), 1u);
  // The same message as for an unreachable server, but at Info instead of Warn, because the stop
  // caused it.
  EXPECT_EQ(noted[0].level, log::Level::Info);
  EXPECT_NE(noted[0].Text("error").find("context canceled"), std::string::npos)
      << noted[0].Text("error");
  sandbox.Control("DELETE", "/_control/faults");
}

TEST_F(CyberTraceSinkTest, AnswersEachBatchAndCountsWhatWentIn) {
  // The registry is shared by the whole process, so this sink has a name of its own; under the
  // usual name, deliveries of other tests would be in the count.
  auto sink = NewSink(Config(emulator_.Address(), "ct_answers"));
  const std::string processed =
      R"(api_indicators_total{api="cybertrace_api",initiator="ct_answers"})";

  EXPECT_EQ(Deliver(*sink, {}).answer, "done");
  EXPECT_FALSE(Sample(processed).has_value()) << "an empty batch counts nothing";

  EXPECT_EQ(Deliver(*sink, {Record(1), Record(2), Record(3, "DELETE")}).answer, "done");
  // Deletions count too: two created and one deleted make 3, although only two are held
  // afterwards.
  EXPECT_EQ(Sample(processed), 3);
  EXPECT_EQ(emulator_.Held("my-feed"),
            (std::map<std::string, std::string>{{Value(1), R"({"zone":"MALICIOUS"})"},
                                                {Value(2), R"({"zone":"MALICIOUS"})"}}))
      << "the supplier is named in lower case";

  // Refused in part: the failure names only the refused indicator.
  emulator_.Refuse({Value(5)});
  const Ack partial = Deliver(*sink, {Record(4), Record(5), Record(6)});
  EXPECT_EQ(partial.answer, "Indicator is not valid");
  EXPECT_EQ(partial.refused,
            (std::vector<std::string>{FeedIDText(5) + ": Indicator is not valid"}));
  // The counter stays at 3 although only one of the three indicators was refused, because a batch
  // counts as a whole or not at all.
  EXPECT_EQ(Sample(processed), 3) << "a failed batch counts nothing";
  EXPECT_EQ(log_->WithMessage("send indicators").size(), 1u);

  // CyberTrace down: the whole batch fails.
  emulator_.Fault(R"({"operation":"suppliers","status":502,"body":"html","count":1})");
  const Ack down = Deliver(*sink, {Record(7)});
  EXPECT_EQ(down.answer, "502 Bad Gateway");
  EXPECT_TRUE(down.refused.empty());

  // Each call's trace: the sink and its three requests (lookup, put, delete).
  std::size_t traced = 0;
  for (const auto& line : log_->WithMessage("")) {
    // The trace is recognised by the end of a field's name, so whatever stands in front of it does
    // not matter.
    const bool sink_trace = std::any_of(line.fields.begin(), line.fields.end(), [](const auto& f) {
      return f.first.ends_with("CyberTraceSink.Sink");
    });
    if (line.level == log::Level::Debug && sink_trace) ++traced;
  }
  EXPECT_EQ(traced, 4u);

  // Not an envelope: nothing to answer.
  EXPECT_FALSE(sink->Sink(runtime::Payload::Make(json::List{})));
  EXPECT_EQ(log_->WithMessage("parse message").size(), 1u);
}

/// A generator feeding the sink directly, as a pipeline of the two does, until the object goes.
class Pipeline {
 public:
  // Starts both threads at once: one runs the generator into the queue, the other takes each value
  // out and gives it to the sink. The generator and the sink are held by reference and must
  // outlive this object. The sink's result is dropped, since the outcome is read from the database
  // and the emulator.
  Pipeline(runtime::GeneratorComponent& generator, runtime::SinkComponent& sink)
      : sink_thread_([this, &sink] {
          while (auto value = queue_.Receive()) (void)sink.Sink(*value);
        }),
        generator_thread_([this, &generator] {
          generator.Generate(ctx_, queue_);
          // Closing the queue is what ends the sink's loop; without it the join of sink_thread_
          // would wait for good.
          queue_.Close();
        }) {}
  // Cancelling makes Generate return, which closes the queue, which ends the sink's loop. Once the
  // destructor is through, neither thread uses the generator or the sink any more.
  ~Pipeline() {
    cancel_();
    generator_thread_.join();
    sink_thread_.join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

 private:
  // Members are built in the order of declaration, so the queue and the context must stay above
  // the threads, which use them as soon as they start.
  runtime::Queue queue_{4};
  std::pair<Context, CancelFunc> pair_ = WithCancel(Context());
  Context ctx_ = pair_.first;
  CancelFunc cancel_ = pair_.second;
  std::thread sink_thread_;
  std::thread generator_thread_;
};

class CyberTraceReplayTest : public ReplayTest {
 protected:
  /// Indicators first..first+count-1 with the bodies the feeds API sends.
  void StoreIndicators(std::int64_t first, std::int64_t count) {
    std::vector<domain::FeedIndicator> feeds;
    for (std::int64_t n = first; n < first + count; ++n) {
      // The second argument rises with n; for the first batch it ends at 1000 + 100, the 1100 that
      // the cursor must show afterwards.
      feeds.push_back(agent::testing::Feed(n, 1000 + n));
      feeds.back().Body = json::Encode(Record(n));
    }
    Store(feeds);
  }

  /// feed_id|sent|error_msg of every failure row, by feed id.
  std::vector<std::string> Failures() {
    return sql_->Rows(
        "SELECT feed_id || '|' || sent || '|' || error_msg FROM sink_errors "
        "ORDER BY feed_id");
  }

  agent::testing::CyberTraceEmulator emulator_;
};

TEST_F(CyberTraceReplayTest, OnlyRefusedIndicatorsAreRecordedAndTheResendCompletesTheSupplier) {
  auto sink = std::make_unique<CyberTraceSink>();
  sink->SetLogger(log::Logger(log_, log::Level::Info));
  ASSERT_TRUE(sink->Init(Config(emulator_.Address())));

  // A batch of 100 of which CyberTrace refuses two, in two entries of its answer.
  StoreIndicators(1, 100);
  emulator_.Refuse({Value(7), Value(42)});
  auto replay = New<FeedsDBGenerator>(testing::DBGeneratorConfig("ct_replay"));
  {
    // The inner block ends the pipeline before anything is checked: its destructor joins both
    // threads, so the rows and the emulator's contents no longer change. The log line awaited says
    // that the generator has looked again and found nothing more to read.
    Pipeline running(*replay, *sink);
    ASSERT_TRUE(Logged("no feeds read from db"));
  }
  EXPECT_EQ(Failures(), (std::vector<std::string>{FeedIDText(7) + "|0|Indicator is not valid",
                                                  FeedIDText(42) + "|0|Indicator is not valid"}));
  EXPECT_EQ(Cursor("ct_replay"), "1100");
  EXPECT_EQ(emulator_.Held("my-feed").size(), 98u);

  // CyberTrace down for the next batch: all of it is recorded.
  StoreIndicators(101, 50);
  // The fault is used up by one request, which is enough, as all 50 indicators travel in a single
  // batch.
  emulator_.Fault(R"({"operation":"put_indicators","status":502,"body":"html","count":1})");
  {
    Pipeline running(*replay, *sink);
    // The line from the first run is still in the captured log, so the second one has to be
    // awaited.
    ASSERT_TRUE(Logged("no feeds read from db", 2));
  }
  // 2 refused from the first batch and 50 from the failed one.
  EXPECT_EQ(Failures().size(), 52u);
  EXPECT_EQ(sql_->One("SELECT count(*) FROM sink_errors WHERE error_msg = '502 Bad Gateway'"),
            "50");

  // The rule lifted and the failures past their five minutes: each is resent on its own.
  emulator_.LiftRefusals();
  // Read as microseconds, 301000000 is 301 s, just over the five minutes, so the test need not
  // wait for them to pass.
  sql_->Exec("UPDATE sink_errors SET error_date = error_date - 301000000");
  (void)emulator_.Exchanges();
  auto resend = New<FeedsFailedDBGenerator>(testing::FailedGeneratorConfig("ct_replay"));
  {
    Pipeline running(*resend, *sink);
    ASSERT_TRUE(Logged("no failed feeds read from db"));
  }
  // Resent rows are kept and marked as sent, not deleted, so all 52 can still be counted.
  EXPECT_EQ(sql_->One("SELECT count(*) FROM sink_errors WHERE sent = 1"), "52");
  std::size_t puts = 0;
  // The discarded Exchanges call before the resend takes the earlier requests out of the way, so
  // the large PUTs of the first runs are not counted here.
  for (const CTExchange& e : emulator_.Exchanges()) {
    if (e.method != "PUT") continue;
    ++puts;
    EXPECT_EQ(json::Parse(e.body)->AsList()->size(), 1u) << "one indicator at a time";
  }
  EXPECT_EQ(puts, 52u);

  std::map<std::string, std::string> expected;
  // All 150 must be there: the 98 accepted at first and the 52 resent.
  for (std::int64_t n = 1; n <= 150; ++n) expected[Value(n)] = R"({"zone":"MALICIOUS"})";
  EXPECT_EQ(emulator_.Held("my-feed"), expected);
}

}  // namespace
}  // namespace agent::components
