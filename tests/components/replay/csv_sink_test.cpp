/*
 * Drives the CSV sink with batches and checks the files it leaves: cell formatting, rolling by
 * line count and by idle time, failed writes, refused values and concurrent senders. Deliver hands
 * over one batch and returns its answer, so the directory is read after the batch is settled.
 * Tests that loop over cases remove the directory before each one, since files of an earlier case
 * would be read along with the new ones. The failure tests compare the answer with the log and
 * with what the next batch writes.
 */
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "components/sinks/feeds_db/feeds_db_sink_cfg.h"
#include "csv_fixture.h"
#include "runtime/component_registry.h"
#include "support/deliver.h"

namespace agent::components {
namespace {

using ::agent::testing::Deliver;
using testing::CSVSinkTest;

// Numbers run from `from` up to but not including from + count: Numbered(2, 2) gives id2 and id3.
// "n" repeats the number in "id", which lets the concurrency test recognise a row mixed from two
// records.
json::List Numbered(int from, int count) {
  json::List records;
  for (int i = from; i < from + count; ++i) {
    records.push_back(json::Map{{"id", fmt::format("id{}", i)}, {"n", i}});
  }
  return records;
}

// A column the record lacks and one that is null both become a quoted empty cell, and a field with
// no column, here "type", is left out. The cell "x,y" is quoted because it holds the separator.
TEST_F(CSVSinkTest, WritesOneRowPerRecordWithTheConfiguredColumnsAndQuoting) {
  auto sink = NewSink(Config({"id", "value", "zone"}));
  auto ack = Deliver(*sink, {Record(R"({"id": "a1", "value": "10.0.0.1", "type": "ipv4"})"),
                             Record(R"({"id": "a2", "value": "x,y", "zone": "MALICIOUS"})"),
                             Record(R"({"id": "a3", "value": 12, "zone": null})")});
  ASSERT_TRUE(ack.done) << ack.error;
  EXPECT_EQ(Files(), std::vector<std::string>{"id,value,zone\n"
                                              "a1,10.0.0.1,\"\"\n"
                                              "a2,\"x,y\",MALICIOUS\n"
                                              "a3,12,\"\"\n"});
}

TEST_F(CSVSinkTest, FormatsSettingsShapeEveryRowIncludingTheHeader) {
  struct Case {
    const char* why;
    std::function<void(components::CSVSinkCfg&)> set;
    std::string want;
  };
  // One record for all cases: its list is out of order and its string holds quotes. Plain cells
  // sort the list to [1, 3] while JSON cells keep [3,1]. With a tab as separator the map needs no
  // quotes despite its commas, and with ' as quote character the inner double quotes are not
  // doubled.
  const std::string record =
      R"({"id": "a1", "n": 42, "m": {"b": [3, 1], "a": "<x>"}, "s": "say \"hi\""})";
  const std::vector<Case> cases = {
      {"plain cells: sorted nested values, 42 not 42.0", [](auto&) {},
       "id,n,m,s\na1,42,\"{a: <x>, b: [1, 3]}\",\"say \"\"hi\"\"\"\n"},
      {"JSON cells", [](auto& c) { c.useJSON = true; },
       "id,n,m,s\n\"\"\"a1\"\"\",42,\"{\"\"a\"\":\"\"\\u003cx\\u003e\"\",\"\"b\"\":[3,1]}\","
       "\"\"\"say \\\"\"hi\\\"\"\"\"\"\n"},
      {"tab separator, first byte of a longer one", [](auto& c) { c.separator = "\t;"; },
       "id\tn\tm\ts\na1\t42\t{a: <x>, b: [1, 3]}\t\"say \"\"hi\"\"\"\n"},
      {"quote all, header too", [](auto& c) { c.quoteAll = true; },
       "\"id\",\"n\",\"m\",\"s\"\n\"a1\",\"42\",\"{a: <x>, b: [1, 3]}\",\"say \"\"hi\"\"\"\n"},
      {"CRLF and no header",
       [](auto& c) {
         c.useCRLF = true;
         c.withHeaders = false;
       },
       "a1,42,\"{a: <x>, b: [1, 3]}\",\"say \"\"hi\"\"\"\r\n"},
      {"another quote character", [](auto& c) { c.quote = "'"; },
       "id,n,m,s\na1,42,'{a: <x>, b: [1, 3]}',say \"hi\"\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Dir());
    auto cfg = Config({"id", "n", "m", "s"});
    c.set(cfg);
    auto sink = NewSink(cfg);
    ASSERT_TRUE(Deliver(*sink, {Record(record)}).done) << c.why;
    EXPECT_EQ(Files(), std::vector<std::string>{c.want}) << c.why;
  }
}

// A file is closed as soon as a row brings it to the limit, and the next one is opened at once.
// With a limit of 3 and a header, each file takes two rows, so four rows fill two files and leave
// a third with just its header. With a limit of 1 the header alone reaches it, yet each file still
// takes one row before rolling.
TEST_F(CSVSinkTest, RollsAtTheLineLimitCountingTheHeader) {
  struct Case {
    const char* why;
    std::int64_t max_lines;
    bool headers;
    std::vector<int> batches;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"five rows, three lines a file",
       3,
       true,
       {5},
       {"id\nid0\nid1\n", "id\nid2\nid3\n", "id\nid4\n"}},
      {"four rows leave a new file with only the header",
       3,
       true,
       {4},
       {"id\nid0\nid1\n", "id\nid2\nid3\n", "id\n"}},
      {"one line a file with headers", 1, true, {2}, {"id\nid0\n", "id\nid1\n", "id\n"}},
      {"limit carried across batches", 2, false, {1, 2, 1}, {"id0\nid1\n", "id2\nid3\n", ""}},
      {"no limit", 0, true, {3, 3}, {"id\nid0\nid1\nid2\nid3\nid4\nid5\n"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Dir());
    auto cfg = Config({"id"});
    cfg.maxLines = c.max_lines;
    cfg.withHeaders = c.headers;
    auto sink = NewSink(cfg);
    // Numbering goes on across the batches of a case, so sizes 1, 2, 1 send id0, then id1 and id2,
    // then id3. With two lines a file the roll falls inside the second batch.
    int next = 0;
    for (int size : c.batches) {
      ASSERT_TRUE(Deliver(*sink, Numbered(next, size)).done) << c.why;
      next += size;
    }
    EXPECT_EQ(Files(), c.files) << c.why;
  }
}

// The first batch opens the file and writes the header even with no records; the second finds the
// file open and adds nothing, not even another header.
TEST_F(CSVSinkTest, AnEmptyBatchIsAcknowledgedAndOnlyTheFirstOneOpensAFile) {
  auto sink = NewSink(Config({"id"}));
  ASSERT_TRUE(Deliver(*sink, {}).done);
  ASSERT_TRUE(Deliver(*sink, {}).done);
  EXPECT_EQ(Files(), std::vector<std::string>{"id\n"});
}

TEST_F(CSVSinkTest, ABatchAfterTheIdleIntervalStartsANewFile) {
  auto cfg = Config({"id"});
  cfg.idleInterval = {20, "ms"};
  auto sink = NewSink(cfg);
  ASSERT_TRUE(Deliver(*sink, Numbered(0, 1)).done);
  int sent = 1;
  // Each batch restarts the timer; one arriving after it fired goes into a new file.
  EXPECT_TRUE(agent::testing::WaitFor([&] {
    // Three times the idle interval, so that the timer can fire before the next batch. The numbers
    // continue from id0, sent above.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(Deliver(*sink, Numbered(sent++, 1)).done);
    return Files().size() >= 2;
  }));
  EXPECT_EQ(Files().front(), "id\nid0\n");
}

TEST_F(CSVSinkTest, BatchesWithinTheIdleIntervalShareAFile) {
  auto cfg = Config({"id"});
  // An hour cannot pass during the test, so no idle roll comes between the three batches.
  cfg.idleInterval = {1, "h"};
  auto sink = NewSink(cfg);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Deliver(*sink, Numbered(i, 1)).done);
  EXPECT_EQ(Files(), std::vector<std::string>{"id\nid0\nid1\nid2\n"});
}

TEST_F(CSVSinkTest, AnUnwritableDirectoryFailsTheBatchUntilItIsWritableAgain) {
  // Root may write anywhere, but nothing can be created below a regular file.
  agent::testing::WriteFile(Dir(), "not a directory");
  // Init succeeds although the path is a regular file, because the directory is first needed when
  // a batch arrives.
  auto sink = NewSink(Config({"id"}));
  auto ack = Deliver(*sink, Numbered(0, 2));
  EXPECT_FALSE(ack.done);
  EXPECT_EQ(ack.error, "mkdir " + Dir().string() + ": Not a directory");
  ASSERT_EQ(log_->WithMessage("rolling").size(), 1u);
  EXPECT_EQ(log_->WithMessage("rolling")[0].level, log::Level::Error);

  // With the obstacle gone the same sink recovers without a new Init. The refused batch was not
  // kept: the file starts at id2, and id0 and id1 do not appear.
  std::filesystem::remove(Dir());
  ack = Deliver(*sink, Numbered(2, 2));
  ASSERT_TRUE(ack.done) << ack.error;
  EXPECT_EQ(Files(), std::vector<std::string>{"id\nid2\nid3\n"});
}

TEST_F(CSVSinkTest, AFailedWriteFailsTheBatchAndTheNextBatchStartsACleanFile) {
  auto sink = NewSink(Config({"id", "pad"}));
  ASSERT_TRUE(Deliver(*sink, Numbered(0, 1)).done);

  // Writes past 64 bytes fail with "File too large" while the limit holds.
  std::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write over the limit returns an error instead of killing the
  // process. Lowering just the soft limit lets the saved value be put back without privileges.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  // The first batch left 14 bytes, the header and one row of 7 each. The row of id1 takes 45 and
  // brings the file to 59, so the row of id2 crosses the limit of 64 partway.
  json::List big;
  for (int i = 1; i < 200; ++i)
    big.push_back(json::Map{{"id", fmt::format("id{}", i)}, {"pad", std::string(40, 'p')}});
  auto ack = Deliver(*sink, big);
  // The limit holds for the whole process, so it is lifted before any check can end the test early
  // or the next batch needs to write.
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_FALSE(ack.done);
  EXPECT_TRUE(ack.error.ends_with("File too large")) << ack.error;
  ASSERT_EQ(log_->WithMessage("write data").size(), 1u);

  ASSERT_TRUE(Deliver(*sink, Numbered(500, 1)).done);
  auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], "id,pad\nid500,\"\"\n") << "the next batch is not appended to a half row";
  EXPECT_LE(files[0].size(), 64u);
}

// A value that is no envelope has nobody to answer; an envelope of another batch type is
// answered with the failure, so its generator does not wait until shutdown.
TEST_F(CSVSinkTest, ValuesThatAreNotEnvelopesOfRecordsAreRefusedAndEnvelopesAnswered) {
  auto sink = NewSink(Config({"id"}));
  // Separate queues show which way the envelope was answered. One slot is enough for the single
  // answer, and TryReceive does not wait when a queue is empty.
  auto ok = std::make_shared<runtime::Queue>(1);
  auto failed = std::make_shared<runtime::Queue>(1);
  auto plain = sink->Sink(runtime::Payload::Make(json::List{}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(),
            "type assertion failed: expected agent::message::Message, got "
            "std::vector<agent::json::Value>");
  auto other =
      sink->Sink(message::Message::New(runtime::Payload::Make(std::string("x")), ok, failed));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "type assertion failed: expected std::vector<agent::json::Value>, got std::string");
  EXPECT_FALSE(ok->TryReceive().value);
  // The refusal reaches the generator through the failed queue with the same text that Sink
  // returned to its caller.
  auto answer = failed->TryReceive().value;
  ASSERT_TRUE(answer);
  const auto* refusal = answer->AsAcknowledgeable()->Data().AsError();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->message(), other.error().message());
  EXPECT_EQ(log_->WithMessage("parse message").size(), 2u);
  // Both values were refused before any output was opened, so even the directory is missing.
  EXPECT_FALSE(std::filesystem::exists(Dir()));
}

TEST_F(CSVSinkTest, ConcurrentBatchesNeverInterleaveTheirRows) {
  auto cfg = Config({"id", "n"});
  // 36 rows fit beside the header, and batches have ten, so files roll in the middle of batches
  // while other threads are sending.
  cfg.maxLines = 37;
  auto sink = NewSink(cfg);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < 20; ++b)
        EXPECT_TRUE(Deliver(*sink, Numbered((t * 20 + b) * 10, 10)).done);
    });
  }
  // Destroying the jthreads joins them, so every batch is answered before the sink is closed and
  // the files are read.
  threads.clear();
  ASSERT_TRUE(sink->Close());
  std::set<std::string> rows;
  for (const auto& file : Files()) {
    std::istringstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
      if (line == "id,n") continue;
      auto comma = line.find(',');
      ASSERT_NE(comma, std::string::npos) << line;
      // A row put together from two records would pair an id with the number of another. The set
      // then has to hold all 800 rows, so a lost one shows as well.
      EXPECT_EQ(line.substr(0, comma), "id" + line.substr(comma + 1)) << line;
      rows.insert(line);
    }
  }
  EXPECT_EQ(rows.size(), 800u);
}

// One sink serves all the attempts, since a refused Init leaves it free to be tried again. An
// empty separator is refused here, while a longer one is accepted and cut to its first byte.
TEST_F(CSVSinkTest, InitChecksTheConfiguration) {
  CSVSink sink(Dir());
  components::FeedsDBSinkCfg other;
  auto wrong = sink.Init(other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "type assertion failed: expected agent.CSVSink, got agent.FeedsDBSink");
  auto no_columns = sink.Init(Config({}));
  ASSERT_FALSE(no_columns);
  EXPECT_EQ(no_columns.error().message(), "no columns provided for writing to CSV file");
  auto cfg = Config({"id"});
  cfg.separator = "";
  EXPECT_FALSE(sink.Init(cfg));
  EXPECT_FALSE(std::filesystem::exists(Dir())) << "Init opens no file";
}

TEST(CSVSinkRegistrationTest, RegistersUnderItsSourceName) {
  runtime::ComponentRegistry registry;
  registry.Register(CSVSinkDeclaration(), {});
  auto factory = registry.Sink("csv_sink");
  ASSERT_TRUE(factory);
  // The registry hands out a factory, so the sink exists only after this call; the cast shows that
  // the name leads to the CSV sink and not merely to some sink.
  auto sink = (*factory)();
  ASSERT_TRUE(sink);
  EXPECT_NE(dynamic_cast<CSVSink*>(sink->get()), nullptr);
}

}  // namespace
}  // namespace agent::components
