#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/files/output_file.h"

namespace agent::files {

/// How rows are written.
struct CSVFormat {
  char separator = ',';
  char quote = '"';
  /// Enclose every field in quotes.
  bool quote_all = false;
  /// End rows with CR LF instead of LF.
  bool use_crlf = false;
};

/// Appends `text` to `row` as one field: after the separator unless it is the row's `first`,
/// enclosed in quotes when `quote_all` is set, or when it is empty, contains the separator, the
/// quote, CR or LF, or begins with white space; inside, a quote is doubled, and with `use_crlf`
/// LF becomes CR LF and a lone CR is dropped.
void AppendCSVField(std::string& row, std::string_view text, const CSVFormat& format, bool first);
/// Appends the line break that ends a row: CR LF with `use_crlf`, else LF.
void AppendCSVRowEnd(std::string& row, const CSVFormat& format);

/// Writes CSV rows, fields written as AppendCSVField writes them, into a file through a
/// 4096-byte buffer.
class CSVWriter {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  /// `file` must outlive the writer.
  CSVWriter(OutputFile& file, CSVFormat format) : file_(&file), format_(format) {
    buffer_.reserve(kBufferSize * 2);
  }

  /// Adds a field to the current row.
  void Field(std::string_view text);
  /// Ends the current row; the buffer goes to the file once it holds 4096 bytes or more.
  Status EndRow();
  /// Writes the fields as one row.
  Status WriteRow(std::span<const std::string> fields);
  /// Writes everything buffered to the file.
  Status Flush();

 private:
  /// Writes the buffer out; on failure the buffer is dropped, so a later flush never appends
  /// the rest of a half-written row.
  Status Spill();

  OutputFile* file_;
  CSVFormat format_;
  std::string buffer_;
  bool row_started_ = false;
};

}  // namespace agent::files
