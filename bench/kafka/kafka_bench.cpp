// Kafka delivery throughput: stored indicators of about 1.5 KB replayed by the pipeline runtime
// through FeedsDBGenerator, a five-key MapperTransform and KafkaSink to one topic of the
// sandbox's Kafka broker (a mock cluster in the sandbox process), against, in the same run, a
// bare librdkafka producer and `kcat -P` publishing the same JSON values with the same keys to
// other topics of the same broker. Prints records per second, the ratios, the peak memory of
// this process (the agent's side only) and the load average.
//
// Usage: bench_kafka [stored] [runs] [sink threads] [linger µs]   (default: 200000 3 1 0)
//        bench_kafka --bare BOOTSTRAP TOPIC FILE      (the baseline producer, run as a child)

#include <librdkafka/rdkafka.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "components/declarations.h"
#include "components/generators/replay/replay_cfg.h"
#include "components/sinks/kafka/kafka_sink_cfg.h"
#include "components/transforms/mapper/mapper_cfg.h"
#include "config/root.h"
#include "config/shared_records.h"
#include "json/json.h"
#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "runtime/component_registry.h"
#include "runtime/runtime.h"
#include "support/stored_feeds.h"

// Compares three producers that send the same records to one broker. The parent starts the
// sandbox, reads the broker address from its output, fills a database and writes the matching key
// and value lines to a file. Each run then times the agent runtime inside this process, this same
// binary started again with --bare, and kcat, each on a topic of its own, and the medians follow
// at the end. The sandbox must be up before anything is timed, and it has to be given every topic
// name at its start.
extern char** environ;

namespace agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Read by both the mapper configuration and WriteBaselineFile, so a change here alters all three
// producers' records alike and keeps the comparison fair.
constexpr const char* kKeys[] = {"id", "type", "value", "zone", "updated_at"};

// Resolves the running binary itself, so the sandbox and the --bare child are found beside it
// whatever the working directory is.
fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

// Linux reports ru_maxrss in KiB, so 204800 becomes 200. It is a high-water mark for the whole
// process life: it includes filling the database, does not fall between runs, and leaves child
// processes out.
long PeakRSSMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

/// A child process; its standard output through a pipe when asked.
struct Child {
  pid_t pid = -1;
  // Null unless Spawn was asked to capture; ReadLine needs it set.
  FILE* out = nullptr;

  static Child Spawn(const std::vector<std::string>& args, bool capture) {
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call. The cast is there because the
    // argument array is declared with non-const char pointers.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (capture) {
      if (pipe(fds) != 0) throw std::runtime_error("pipe");
      // The child's standard output becomes the write end of the pipe, and the read end, which
      // belongs to the parent, is closed in the child.
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    Child child;
    // argv[0] is used as a path without a PATH search, so callers pass full paths.
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
      // The parent has to drop its own copy of the write end; otherwise ReadLine would never see
      // end of file after the child exits.
      close(fds[1]);
      child.out = fdopen(fds[0], "r");
    }
    return child;
  }

  // Returns an empty string at end of file, and also for a blank line, so callers take empty to
  // mean there is nothing more. A line longer than the buffer arrives in pieces.
  std::string ReadLine() const {
    char line[4096];
    if (std::fgets(line, sizeof line, out) == nullptr) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Blocks until the child ends and reaps it. Death by a signal gives -1, so it cannot be mistaken
  // for exit code 0.
  int Wait() const {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

/// The JSON values and keys the mapper makes of the stored rows, as "key<TAB>value" lines.
void WriteBaselineFile(const fs::path& db_file, const fs::path& out) {
  sqlite3* db = nullptr;
  sqlite3_open(db_file.c_str(), &db);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT body FROM feeds ORDER BY updated_at", -1, &select, nullptr);
  std::ofstream file(out);
  while (sqlite3_step(select) == SQLITE_ROW) {
    // The column pointer holds only until the next step, so the row is parsed and written within
    // this iteration. The blob has no terminating zero, hence the explicit length.
    const auto* text = static_cast<const char*>(sqlite3_column_blob(select, 0));
    auto body = json::Parse(std::string_view(text, sqlite3_column_bytes(select, 0)));
    if (!body) throw std::runtime_error("stored body is not JSON");
    json::Map record;
    for (const char* key : kKeys) {
      if (const json::Value* v = body->Find(key)) record.Set(key, *v);
    }
    // The id is written before the record is moved into Encode; this relies on << evaluating its
    // operands from left to right, as C++17 guarantees. Each stored body must have a string id.
    file << *record.Find("id")->AsString() << '\t' << json::Encode(json::Value(std::move(record)))
         << '\n';
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

/// Replays every stored indicator through the runtime to `topic`; records per second.
double AgentRate(const fs::path& db_file, const std::string& bootstrap, const std::string& topic,
                 std::size_t rows, std::uint64_t sink_threads, std::int64_t linger_us) {
  auto db = repository::NewSQLiteDB(db_file.string());
  if (!db) throw std::runtime_error(db.error().message());
  runtime::Dependencies deps;
  deps.feeds = *repository::NewFeeds(*db);
  deps.feeds_state = *repository::NewFeedsState(*db);
  deps.domains_state = *repository::NewDomainsState(*db);
  const runtime::ComponentRegistry registry =
      runtime::NewComponentRegistry(components::Declarations(), deps);

  config::Root root;
  // Keeps log lines out of the results table.
  root.settings.logger.enableConsole = false;
  root.settings.gracefulShutdownDelay = {0, "s"};
  config::PipelineCfg pipeline;
  pipeline.name = "kafka";
  auto generator = std::make_shared<components::FeedsDBGeneratorCfg>();
  generator->name = "replay";
  generator->sourceName = "feeds_db_generator";
  // Much longer than a run is meant to last, so the measurement is about a single replay.
  generator->schedule.interval = {1, "h"};
  auto mapper = std::make_shared<components::MapperCfg>();
  mapper->name = "shape";
  mapper->sourceName = "mapper";
  // Components are linked by name: replay feeds shape, and shape feeds topic. Renaming one means
  // changing the inputs that refer to it.
  mapper->inputs = {"replay"};
  for (const char* key : kKeys) {
    // The key zone, for example, gets the path $.zone; the next line records the keys in the order
    // of kKeys.
    mapper->jsonpath[key] = fmt::format("$.{}", key);
    mapper->jsonpathOrder.emplace_back(key);
  }
  auto sink = std::make_shared<components::KafkaSinkCfg>();
  sink->name = "topic";
  sink->sourceName = "kafka_sink";
  sink->inputs = {"shape"};
  sink->threads = sink_threads;
  sink->kafka.emplace();
  sink->kafka->common.brokers = {bootstrap};
  sink->kafka->common.topics = {topic};
  sink->kafka->lingerMs = {static_cast<double>(linger_us), "us"};
  pipeline.inputs.push_back(generator);
  pipeline.transforms.push_back(mapper);
  pipeline.sinks.push_back(sink);
  root.pipelines.push_back(pipeline);

  auto created = runtime::Runtime::Create(root, registry);
  if (!created) throw std::runtime_error(created.error().message());
  auto& runtime = **created;

  // A second connection, used only to watch progress. The busy timeout lets it wait up to five
  // seconds for a lock held by the runtime's writes.
  sqlite3* watch = nullptr;
  sqlite3_open(db_file.c_str(), &watch);
  sqlite3_busy_timeout(watch, 5000);
  // Done once the stored cursor of the generator equals the newest updated_at. Until a row named
  // replay exists the query returns nothing and the answer is no. The name must match
  // generator->name, and at least one indicator must be stored, since max() over no rows is NULL
  // and never compares equal.
  auto caught_up = [&] {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(watch,
                       "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
                       "WHERE name = 'replay'",
                       -1, &query, nullptr);
    const bool done = sqlite3_step(query) == SQLITE_ROW && sqlite3_column_int(query, 0) == 1;
    sqlite3_finalize(query);
    return done;
  };

  // The clock starts before Serve, so the runtime's start-up counts towards the agent's time.
  const auto start = Clock::now();
  std::thread serving([&] { (void)runtime.Serve(Context()); });
  while (!caught_up()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Taken before the shutdown, which is therefore not counted. Polling every 2 ms adds only a
  // little to a run of seconds.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto [stop, cancel] = WithTimeout(Context(), std::chrono::seconds(15));
  (void)runtime.Shutdown(stop);
  // The thread uses the runtime by reference, so it must finish before this function returns.
  serving.join();
  sqlite3_close(watch);
  return static_cast<double>(rows) / seconds;
}

/// The baseline producer in a child process; records per second as it printed them.
double BareRate(const std::string& bootstrap, const std::string& topic, const fs::path& file) {
  const Child child = Child::Spawn(
      {(BinDir() / "bench_kafka").string(), "--bare", bootstrap, topic, file.string()}, true);
  // The child times itself and prints one number, so its start-up and file loading stay out of the
  // rate.
  const std::string rate = child.ReadLine();
  std::fclose(child.out);
  // RunBare exits with 1 and prints nothing when a delivery failed, so either sign turns into an
  // error here.
  if (child.Wait() != 0 || rate.empty()) throw std::runtime_error("bare producer failed");
  return std::stod(rate);
}

// Times the whole command, process start and file reading included, unlike the bare producer. With
// 200000 rows in 2.5 seconds it returns 80000; a command that fails, for instance because kcat is
// not installed, returns 0.
double KcatRate(const std::string& bootstrap, const std::string& topic, const fs::path& file,
                std::size_t rows) {
  // The C++ escape puts a real tab between the shell quotes, which is the delimiter
  // WriteBaselineFile uses between key and value.
  const std::string command = fmt::format("kcat -P -b '{}' -t '{}' -K '\t' -X linger.ms=5 -l '{}'",
                                          bootstrap, topic, file.string());
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return static_cast<double>(rows) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Here opaque is the pointer set on the configuration, the failure counter in RunBare. The
// callback runs inside poll and flush on the calling thread, so the counter needs no lock.
void OnBareDelivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  if (message->err) ++*static_cast<std::size_t*>(opaque);
}

/// Publishes every "key<TAB>value" line of `file` in large batches and waits for all reports;
/// prints records per second.
int RunBare(const std::string& bootstrap, const std::string& topic, const std::string& file) {
  // All lines are loaded before the clock starts, so reading the file is not measured.
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first tab. A line without one would become both key and value, because npos +
    // 1 wraps to 0.
    const auto tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  std::size_t failed = 0;
  char reason[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap.c_str(), reason, sizeof reason);
  rd_kafka_conf_set_dr_msg_cb(conf, OnBareDelivery);
  rd_kafka_conf_set_opaque(conf, &failed);
  // On success the producer takes ownership of conf, which is why it is not destroyed here.
  rd_kafka_t* producer = rd_kafka_new(RD_KAFKA_PRODUCER, conf, reason, sizeof reason);
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(producer, topic.c_str(), nullptr);

  const auto start = Clock::now();
  for (const auto& [key, value] : lines) {
    while (rd_kafka_produce(rkt, RD_KAFKA_PARTITION_UA, RD_KAFKA_MSG_F_COPY,
                            const_cast<char*>(value.data()), value.size(), key.data(), key.size(),
                            &failed) != 0) {
      rd_kafka_poll(producer, 5);  // queue full: let reports drain
    }
    // Serves waiting delivery reports without blocking. Unserved reports keep counting against the
    // queue limit, so skipping this would fill the queue sooner.
    rd_kafka_poll(producer, 0);
  }
  // Waits up to two minutes for outstanding messages, before the clock is read, so the rate covers
  // delivery and not just queueing.
  rd_kafka_flush(producer, 120'000);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rd_kafka_topic_destroy(rkt);
  rd_kafka_destroy(producer);
  if (failed > 0) return 1;
  std::printf("%.0f\n", static_cast<double>(lines.size()) / seconds);
  return 0;
}

// Sorts its own copy, so the caller's order is untouched. An even count gives the upper middle
// value: 1, 2, 3, 4 gives 3. The list must not be empty, so at least one run is needed.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  // Checked before the numeric arguments, since --bare would not parse as a row count.
  if (argc == 5 && std::string(argv[1]) == "--bare") return RunBare(argv[2], argv[3], argv[4]);
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 200'000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::uint64_t threads = argc > 3 ? std::stoul(argv[3]) : 1;
  const std::int64_t linger_us = argc > 4 ? std::stol(argv[4]) : 0;

  std::string pattern = (fs::temp_directory_path() / "agent-kafka-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the path can be used only after this call.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;

  std::vector<std::string> sandbox_args = {(BinDir() / "sandbox").string(), "--indicators", "1",
                                           "--domains", "1"};
  // Three topics per run, such as agent-1, bare-1 and kcat-1, so no producer writes to a topic
  // another has already filled. The names must agree with those built in the measuring loop.
  for (int run = 1; run <= runs; ++run) {
    for (const char* kind : {"agent", "bare", "kcat"}) {
      sandbox_args.push_back("--kafka-topic");
      sandbox_args.push_back(fmt::format("{}-{}", kind, run));
    }
  }
  const Child sandbox = Child::Spawn(sandbox_args, true);
  std::string bootstrap;
  // Reads until the address line appears; end of output or a blank line stops the search and
  // leaves bootstrap empty. The prefix is 24 characters long, so substr(24) is the address alone.
  for (std::string line; bootstrap.empty() && !(line = sandbox.ReadLine()).empty();) {
    if (line.rfind("sandbox kafka broker at ", 0) == 0) bootstrap = line.substr(24);
  }
  if (bootstrap.empty()) return 1;

  bench::Populate(dir / "db.sqlite", rows);
  WriteBaselineFile(dir / "db.sqlite", dir / "baseline.tsv");

  std::printf("%zu stored indicators, sink threads %lu, linger %ld µs, broker %s\n", rows,
              static_cast<unsigned long>(threads), static_cast<long>(linger_us), bootstrap.c_str());
  std::printf("%4s %14s %14s %14s %7s %7s %9s %s\n", "run", "agent rec/s", "bare rec/s",
              "kcat rec/s", "/bare", "/kcat", "peak MiB", "load 1m 5m");
  std::vector<double> agent_rates, bare_rates, kcat_rates;
  for (int run = 1; run <= runs; ++run) {
    // A fresh cursor for every run.
    fs::copy_file(dir / "db.sqlite", dir / "run.sqlite", fs::copy_options::overwrite_existing);
    const double agent = AgentRate(dir / "run.sqlite", bootstrap, fmt::format("agent-{}", run),
                                   rows, threads, linger_us);
    // Read straight after the agent's run, though as a high-water mark it also reflects earlier
    // runs.
    const long peak = PeakRSSMiB();
    const double bare = BareRate(bootstrap, fmt::format("bare-{}", run), dir / "baseline.tsv");
    const double kcat =
        KcatRate(bootstrap, fmt::format("kcat-{}", run), dir / "baseline.tsv", rows);
    agent_rates.push_back(agent);
    bare_rates.push_back(bare);
    kcat_rates.push_back(kcat);
    std::printf("%4d %14.0f %14.0f %14.0f %7.2f %7.2f %9ld %s\n", run, agent, bare, kcat,
                agent / bare, kcat > 0 ? agent / kcat : 0.0, peak, LoadAverage().c_str());
    std::fflush(stdout);
  }
  // The last figure is the ratio of the two medians, which can differ from the median of the
  // ratios printed per run.
  std::printf("median %12.0f %14.0f %14.0f %7.2f\n", Median(agent_rates), Median(bare_rates),
              Median(kcat_rates), Median(agent_rates) / Median(bare_rates));
  // The sandbox is stopped and reaped before the temporary directory is removed.
  kill(sandbox.pid, SIGTERM);
  sandbox.Wait();
  fs::remove_all(dir);
  return 0;
}
