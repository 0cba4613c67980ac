/*
 * Formats log entries as JSON lines and checks them both as text and after parsing. FormatJsonLine
 * is tested directly for the order of members, the time format and the way each kind of value is
 * written; the last test sends entries through a Logger and a JsonWriter into a temporary stream
 * and reads them back.
 */
#include "tools/log/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace agent::log {
namespace {

// The entry keeps pointers to both field sets, so they must outlive it. A temporary passed as an
// argument lives until the end of the full expression, which covers a FormatJsonLine call around
// this one.
Entry MakeEntry(const Fields& logger_fields, const Fields& call_fields) {
  return Entry{std::chrono::system_clock::now(), Level::Warn, "send indicators", &logger_fields,
               &call_fields};
}

TEST(JsonWriter, LineIsOneObjectWithTimeLevelMessageAndFields) {
  const Fields node{{"source", "csv_sink"}, {"lane_name", "out"}};
  const Fields call{{"processed", 3}};
  const std::string line = FormatJsonLine(MakeEntry(node, call));

  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per entry";
  EXPECT_TRUE(line.starts_with(R"({"time":")")) << line;
  auto parsed = json::Parse(line);
  ASSERT_TRUE(parsed) << parsed.error().message() << ": " << line;
  const json::Map& object = *parsed->AsMap();
  EXPECT_EQ(*object.Find("level")->AsString(), "warn");
  EXPECT_EQ(*object.Find("message")->AsString(), "send indicators");
  EXPECT_EQ(*object.Find("source")->AsString(), "csv_sink");
  EXPECT_EQ(*object.Find("lane_name")->AsString(), "out");
  EXPECT_EQ(*object.Find("processed")->AsNumber(), 3);
  // Nanosecond times: "2026-01-02T03:04:05.123456789" followed by the zone.
  const std::string& time = *object.Find("time")->AsString();
  // 19 characters up to the seconds, the dot and nine digits make 29; the zone comes after them.
  ASSERT_GE(time.size(), 29u) << time;
  EXPECT_EQ(time[19], '.') << time;
}

TEST(JsonWriter, FieldValuesKeepTheirJsonTypes) {
  struct Case {
    Field field;
    std::string expected;  // the value as written in the line
  };
  // The largest unsigned 64-bit value must appear digit for digit, which a detour through double
  // would round. A whole double such as 3.0 is written without a fraction.
  const Case cases[] = {
      {{"count", 42}, "42"},
      {{"delta", std::int64_t{-7}}, "-7"},
      {{"big", std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {{"ratio", 0.25}, "0.25"},
      {{"whole", 3.0}, "3"},
      {{"ok", true}, "true"},
      {{"text", "a \"quoted\"\nline"}, R"("a \"quoted\"\nline")"},
      {{"control", std::string("\x01")}, R"("\u0001")"},
      // NaN has no JSON form; the line must stay parseable.
      {{"nan", std::nan("")}, "null"},
  };
  for (const auto& c : cases) {
    const Fields fields{c.field};
    const std::string line = FormatJsonLine(MakeEntry({}, fields));
    // Including the closing brace and newline proves that the call's field comes last and that
    // nothing follows its value.
    const std::string expected = "\"" + c.field.key + "\":" + c.expected + "}\n";
    EXPECT_TRUE(line.ends_with(expected)) << line;
    EXPECT_TRUE(json::Parse(line)) << line;
  }
}

TEST(JsonWriter, WritesEachLineToItsStream) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Logger logger(std::make_shared<JsonWriter>(JsonWriter::Options{out}), Level::Info);
  logger.Info("first");
  logger.Debug("below the level");
  logger.Error("second", {{"error", "boom"}});
  // A stream open for update must be repositioned between writing and reading; rewind also flushes
  // what is still buffered.
  std::rewind(out);
  char buf[1024];
  std::string written(buf, std::fread(buf, 1, sizeof buf, out));
  std::fclose(out);
  EXPECT_NE(written.find(R"("message":"first")"), std::string::npos) << written;
  EXPECT_EQ(written.find("below the level"), std::string::npos) << written;
  // Matching the members as one run checks their order too: level, message, then the call's
  // fields.
  EXPECT_NE(written.find(R"("level":"error","message":"second","error":"boom"})"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace agent::log
