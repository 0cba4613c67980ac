/*
 * Writes rows through CSVWriter into an OutputFile on a real descriptor and compares the bytes
 * that land on disk. A table of formats and rows fixes the quoting and line ending rules; two
 * further tests fix when buffered rows reach the file and what a failed write leaves behind.
 * WriteRow may only fill memory, so the table test calls Flush before it reads the file back.
 */
#include "tools/files/csv_writer.h"

#include <gtest/gtest.h>

#include "files_fixture.h"

namespace agent::files {
namespace {

using testing::FilesTest;
using Row = std::vector<std::string>;

struct WriterCase {
  const char* why;
  CSVFormat format;
  std::vector<Row> rows;
  std::string want;
};

constexpr CSVFormat kPlain{};
// The third member is the flag that encloses every field, the fourth the one that ends rows with
// CR LF.
constexpr CSVFormat kCRLF{',', '"', false, true};
constexpr CSVFormat kQuoteAll{',', '"', true, false};
constexpr CSVFormat kTabs{'\t', '\'', false, false};

TEST_F(FilesTest, CSVWriterQuotesOnlyWhatNeedsQuoting) {
  const std::vector<WriterCase> cases = {
      {"plain fields, LF endings",
       kPlain,
       {{"id", "value", "zone"}, {"a1", "10.0.0.1", "x"}},
       "id,value,zone\na1,10.0.0.1,x\n"},
      {"an empty field is enclosed", kPlain, {{"a1", "10.0.0.1", ""}}, "a1,10.0.0.1,\"\"\n"},
      {"separator inside a field", kPlain, {{"a,b", "c"}}, "\"a,b\",c\n"},
      {"quotes are doubled", kPlain, {{"say \"hi\""}}, "\"say \"\"hi\"\"\"\n"},
      {"leading space or tab", kPlain, {{" a", "\tb", "c "}}, "\" a\",\"\tb\",c \n"},
      {"leading no-break space (UTF-8)",
       kPlain,
       {{"\xC2\xA0x", "\xC3\xA9"}},
       "\"\xC2\xA0x\",\xC3\xA9\n"},
      {"LF and CR kept without CRLF", kPlain, {{"a\nb", "c\rd"}}, "\"a\nb\",\"c\rd\"\n"},
      {"CRLF turns LF into CR LF and drops CR",
       kCRLF,
       {{"a\nb", "c\r\nd", "e"}},
       "\"a\r\nb\",\"c\r\nd\",e\r\n"},
      {"quote all", kQuoteAll, {{"id", "v"}, {"1", ""}}, "\"id\",\"v\"\n\"1\",\"\"\n"},
      {"tab separator and another quote",
       kTabs,
       {{"a,b", "it's", "c\td"}},
       "a,b\t'it''s'\t'c\td'\n"},
      {"a row of one empty field", kPlain, {{""}}, "\"\"\n"},
  };
  for (const auto& c : cases) {
    const auto path = dir_.path() / "t.csv";
    // The cases share one path and the open below has no O_TRUNC, so a longer result from an
    // earlier case would leave its tail after a shorter one.
    std::filesystem::remove(path);
    {
      OutputFile file(::open(path.c_str(), O_RDWR | O_CREAT, 0644), path);
      CSVWriter writer(file, c.format);
      for (const auto& row : c.rows) ASSERT_TRUE(writer.WriteRow(row)) << c.why;
      ASSERT_TRUE(writer.Flush()) << c.why;
    }
    EXPECT_EQ(agent::testing::ReadFile(path), c.want) << c.why;
  }
}

TEST_F(FilesTest, CSVWriterBuffersUntilFourKilobytesOrAFlush) {
  const auto path = dir_.path() / "buffered.csv";
  OutputFile file(::open(path.c_str(), O_RDWR | O_CREAT, 0644), path);
  CSVWriter writer(file, kPlain);
  const std::string field(99, 'x');  // 100 bytes a row with its LF
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(writer.WriteRow(Row{field}));
  // 40 rows of 100 bytes make 4000, still under 4096, so the file stays empty.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  ASSERT_TRUE(writer.WriteRow(Row{field}));
  // Row 41 takes the buffer to 4100 bytes and all of it is written, not just the first 4096, so no
  // row is cut in two.
  EXPECT_EQ(std::filesystem::file_size(path), 4100u);
  ASSERT_TRUE(writer.WriteRow(Row{field}));
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(std::filesystem::file_size(path), 4200u);
}

TEST_F(FilesTest, CSVWriterReportsWriteFailuresAndDropsTheFailedBuffer) {
  // /dev/full accepts the open and fails every write with "No space left on device".
  OutputFile file(::open("/dev/full", O_WRONLY), "/dev/full");
  ASSERT_TRUE(file.IsOpen());
  CSVWriter writer(file, kPlain);
  // The row only enters the buffer, so the full device goes unnoticed until Flush.
  ASSERT_TRUE(writer.WriteRow(Row{"a"}));
  auto flushed = writer.Flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "write '/dev/full': No space left on device");
  EXPECT_TRUE(writer.Flush()) << "nothing is left to write after a failure";
}

}  // namespace
}  // namespace agent::files
