/*
 * Checks the metric registry from registration to the rendered Prometheus text. Tests create a
 * counter, gauge or histogram family with New...Vec, pick a series by its label values with With,
 * update it, and then compare the output of Render or read the series back through Find. Further
 * tests cover refused registrations, wrong label counts and updates from several threads. The last
 * one renders a registry filled with the API, node and lag families and has promtool lint it, when
 * that tool is installed.
 */
#include "tools/metrics/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tools/metrics/api_metrics.h"
#include "tools/metrics/lag_metrics.h"

namespace agent::metrics {
namespace {

// Families and series are created out of order on purpose: b_gauge before a_total, and the sink
// series before the generator one. The expected text is sorted both ways, and c_total, which never
// got a series, leaves no HELP or TYPE line either.
TEST(Registry, RendersFamiliesInNameOrderWithSeriesInLabelOrder) {
  Registry registry;
  auto gauge = registry.NewGaugeVec("b_gauge", "A gauge", {"name"});
  auto counter = registry.NewCounterVec("a_total", "Back\\slash and\nline feed", {"type", "name"});
  auto unused = registry.NewCounterVec("c_total", "Never touched", {"x"});
  ASSERT_TRUE(gauge && counter && unused);
  (*(*counter)->With({"sink", "z"}))->Add(2);
  (*(*counter)->With({"generator", "q\"uote\\d\nline"}))->Inc();
  (*(*gauge)->With({"only"}))->Set(-0.5);

  // Help text escapes backslash and line feed, while label values escape the double quote as well.
  // The doubled backslashes below are C++ escapes on top of that.
  EXPECT_EQ(registry.Render(),
            "# HELP a_total Back\\\\slash and\\nline feed\n"
            "# TYPE a_total counter\n"
            "a_total{type=\"generator\",name=\"q\\\"uote\\\\d\\nline\"} 1\n"
            "a_total{type=\"sink\",name=\"z\"} 2\n"
            "# HELP b_gauge A gauge\n"
            "# TYPE b_gauge gauge\n"
            "b_gauge{name=\"only\"} -0.5\n");
}

TEST(Registry, RendersHistogramsWithCumulativeBucketsSumAndCount) {
  Registry registry;
  auto histogram = registry.NewHistogramVec("latency_seconds", "Latency", {"api"}, {0.1, 1});
  ASSERT_TRUE(histogram);
  auto* series = *(*histogram)->With({"feeds"});
  // An upper bound includes its own value: 0.05 and 0.1 fall under le 0.1, giving 2; 0.5 raises le
  // 1 to 3; 7.0 is above both bounds and is counted only under +Inf, giving 4. The sum is 0.05 +
  // 0.1 + 0.5 + 7.0 = 7.65.
  for (double v : {0.05, 0.1, 0.5, 7.0}) series->Observe(v);

  EXPECT_EQ(registry.Render(),
            "# HELP latency_seconds Latency\n"
            "# TYPE latency_seconds histogram\n"
            "latency_seconds_bucket{api=\"feeds\",le=\"0.1\"} 2\n"
            "latency_seconds_bucket{api=\"feeds\",le=\"1\"} 3\n"
            "latency_seconds_bucket{api=\"feeds\",le=\"+Inf\"} 4\n"
            "latency_seconds_sum{api=\"feeds\"} 7.65\n"
            "latency_seconds_count{api=\"feeds\"} 4\n");
}

TEST(Registry, RejectsInvalidOrConflictingRegistrations) {
  Registry registry;
  // Takes the name that the first two cases collide with, once as a counter and once as a gauge.
  ASSERT_TRUE(registry.NewCounterVec("taken_total", "x", {"a"}));

  struct Case {
    const char* why;
    // Counter and histogram vectors are different result types, so each registration is wrapped to
    // return a plain Status and all cases can share one table.
    std::function<Status()> registration;
    const char* error;
  };
  auto counter = [&](std::string name, std::vector<std::string> labels) {
    // The name and labels are copied because the returned function runs later, in the loop below,
    // when these parameters are gone; the registry outlives the table and is captured by
    // reference.
    return [&registry, name, labels]() -> Status {
      auto r = registry.NewCounterVec(name, "h", labels);
      if (!r) return Err(r.error());
      return {};
    };
  };
  auto histogram = [&](std::vector<std::string> labels, std::vector<double> bounds) {
    return [&registry, labels, bounds]() -> Status {
      auto r = registry.NewHistogramVec("h_seconds", "h", labels, bounds);
      if (!r) return Err(r.error());
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"same name twice", counter("taken_total", {"a"}),
       "metric taken_total is already registered"},
      {"same name as a gauge",
       [&]() -> Status {
         auto r = registry.NewGaugeVec("taken_total", "h", {});
         if (!r) return Err(r.error());
         return {};
       },
       "metric taken_total is already registered"},
      {"name starting with a digit", counter("1abc", {}), "invalid metric name \"1abc\""},
      {"name with a dash", counter("a-b", {}), "invalid metric name \"a-b\""},
      {"empty name", counter("", {}), "invalid metric name \"\""},
      {"label with a colon", counter("ok_total", {"a:b"}),
       "metric ok_total: invalid label name \"a:b\""},
      {"reserved label prefix", counter("ok_total", {"__name"}),
       "metric ok_total: invalid label name \"__name\""},
      {"repeated label", counter("ok_total", {"a", "a"}),
       "metric ok_total: duplicate label name \"a\""},
      {"le on a histogram", histogram({"le"}, {}),
       "metric h_seconds: label \"le\" is reserved for histogram buckets"},
      {"unsorted bounds", histogram({}, {1, 0.5}),
       "metric h_seconds: histogram bounds must be strictly increasing"},
      {"repeated bound", histogram({}, {1, 1}),
       "metric h_seconds: histogram bounds must be strictly increasing"},
  };
  for (const auto& c : cases) {
    auto status = c.registration();
    // An assertion, since reading the error of a registration that succeeded would make no sense.
    ASSERT_FALSE(status) << c.why;
    EXPECT_EQ(status.error().message(), c.error) << c.why;
  }
  // None of the failed registrations left a family behind.
  EXPECT_TRUE(registry.NewCounterVec("ok_total", "h", {"a"}));
  // The same names as in the refused cases must still be free, and a histogram can be registered
  // without giving bounds.
  EXPECT_TRUE(registry.NewHistogramVec("h_seconds", "h", {"a"}));
}

TEST(Registry, SelectingASeriesWithTheWrongNumberOfLabelsFails) {
  Registry registry;
  auto vec = *registry.NewCounterVec("x_total", "h", {"a", "b"});
  // With creates series and reports a wrong label count as an error; Find only looks up, so the
  // same mistake gives a null pointer.
  auto result = vec->With({"only one"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "metric x_total: expected 2 label values, got 1");
  EXPECT_EQ(vec->Find({"only one"}), nullptr);
}

// Four threads update one shared counter, a counter of their own and one histogram while also
// rendering now and then. The exact totals show lost updates; a data race as such would need a
// tool such as ThreadSanitizer to be seen reliably.
TEST(Registry, ConcurrentUpdatesAreNeitherLostNorRacy) {
  Registry registry;
  auto counters = *registry.NewCounterVec("hits_total", "h", {"worker"});
  auto histogram = *registry.NewHistogramVec("size_bytes", "h", {}, {10, 100});
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  {
    // jthread joins in its destructor, so closing this block waits for the workers before the
    // totals are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop variable changes while the threads run; the rest is shared by
      // reference and outlives them.
      threads.emplace_back([&, t] {
        const std::string own = std::to_string(t);
        for (int i = 0; i < kPerThread; ++i) {
          (*counters->With({"shared"}))->Inc();
          (*counters->With({own}))->Add(2);
          (*histogram->With({}))->Observe(i % 200);
          // Rendering at i = 0, 1000, 2000, 3000 and 4000 makes reads overlap with creating and
          // updating series.
          if (i % 1000 == 0) (void)registry.Render();
        }
      });
    }
  }
  // The shared series gets 4 * 5000 = 20000 increments, while each worker's own gets 5000
  // additions of 2, so 10000.
  EXPECT_EQ(counters->Find({"shared"})->Value(), kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(counters->Find({std::to_string(t)})->Value(), 2 * kPerThread);
  }
  const auto snapshot = histogram->Find({})->Collect();
  // Buckets are cumulative, so the last one holds the number of all observations.
  EXPECT_EQ(snapshot.cumulative.back(), static_cast<std::uint64_t>(kThreads * kPerThread));
}

/// Runs promtool's linter over `text`; its output, or nothing when it passed.
std::optional<std::string> PromtoolProblems(const std::string& text) {
  // Process id and test name together keep parallel test runs out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("metrics_test_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  const auto input = dir / "metrics.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads it.
  std::ofstream(input) << text;
  const std::string command =
      "promtool check metrics < '" + input.string() + "' > '" + (dir / "out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out_file(dir / "out");
  // The output is copied into memory before the directory that holds it is removed.
  std::string output((std::istreambuf_iterator<char>(out_file)), {});
  std::filesystem::remove_all(dir);
  if (status == 0) return std::nullopt;
  // A failure without output still yields a readable text, which then shows up in the failed
  // expectation.
  return output.empty() ? "exit status " + std::to_string(status) : output;
}

TEST(Registry, PromtoolAcceptsTheRenderedText) {
  if (std::system("command -v promtool > /dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  Registry registry;
  auto api = *APIMetrics::Register(registry);
  api->Duration(Context(), "feeds_api", "get_feeds", std::chrono::milliseconds(250));
  api->Processed(Context(), "feeds_api", 3);
  api->Error(Context(), "nad_api", "get_lists", 500, std::nullopt);
  // The pipeline runtime's node families next to ones of every type.
  for (const char* name : {"message_total", "transformations_error_total"}) {
    (*(*registry.NewCounterVec(name, "Node counter", {"type", "name"}))->With({"sink", "csv"}))
        ->Inc();
  }
  for (const char* name : {"buffer_length", "buffer_capacity"}) {
    (*(*registry.NewGaugeVec(name, "Node gauge", {"type", "name"}))->With({"generator", "g"}))
        ->Set(10);
  }
  // The delivery targets' lag families, the age one included.
  auto lag = *LagMetrics::Register(registry);
  lag->SetBacklog("csv_replay", 1200);
  // Microseconds since the epoch, so 1,700,000,000 seconds: an instant in the past, which renders
  // as a positive age.
  lag->SetOldestUndelivered("csv_replay", 1'700'000'000'000'000);
  lag->SetFailuresWaiting("csv_replay", 3);
  auto histogram = *registry.NewHistogramVec("request_duration_seconds", "Durations", {"api"});
  (*histogram->With({"a \"quoted\"\nvalue\\"}))->Observe(0.3);
  const std::string text = registry.Render();
  ASSERT_NE(text.find("buffer_capacity{type=\"generator\",name=\"g\"} 10"), std::string::npos);
  // The search stops before the value because the age depends on the clock.
  ASSERT_NE(text.find("delivery_oldest_undelivered_age_seconds{target=\"csv_replay\"} "),
            std::string::npos);

  EXPECT_EQ(PromtoolProblems(text), std::nullopt);
  // The check itself must be able to fail, or it proves nothing.
  EXPECT_NE(PromtoolProblems(text + "broken{ 1\n"), std::nullopt);
}

}  // namespace
}  // namespace agent::metrics
