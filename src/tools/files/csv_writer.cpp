/*
 * Renders text fields as CSV rows in a memory buffer and passes them to a file. Field puts a
 * separator before every field but a row's first, EndRow terminates the row and writes the buffer
 * out once it has reached kBufferSize, and Flush writes out whatever is buffered, even a row still
 * in progress.
 */
#include "tools/files/csv_writer.h"

namespace agent::files {
namespace {

/// True when `text` begins with a Unicode white-space character (ASCII or UTF-8 encoded).
bool BeginsWithSpace(std::string_view text) {
  // Past the end this gives 0, which matches no case, so a truncated UTF-8 sequence is not taken
  // for a space.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  switch (byte(0)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    case 0xC2:  // U+0085, U+00A0
      return byte(1) == 0x85 || byte(1) == 0xA0;
    case 0xE1:  // U+1680
      return byte(1) == 0x9A && byte(2) == 0x80;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      return (byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xA8 ||
                                  byte(2) == 0xA9 || byte(2) == 0xAF)) ||
             (byte(1) == 0x81 && byte(2) == 0x9F);
    case 0xE3:  // U+3000
      return byte(1) == 0x80 && byte(2) == 0x80;
    default:
      return false;
  }
}

bool NeedsQuotes(std::string_view text, const CSVFormat& format) {
  // Quoting empty text keeps a row with one empty field from looking like a blank line.
  if (format.quote_all || text.empty()) return true;
  for (char c : text) {
    if (c == format.separator || c == format.quote || c == '\r' || c == '\n') return true;
  }
  return BeginsWithSpace(text);
}

}  // namespace

void AppendCSVField(std::string& row, std::string_view text, const CSVFormat& format, bool first) {
  if (!first) row += format.separator;
  if (!NeedsQuotes(text, format)) {
    row += text;
    return;
  }
  row += format.quote;
  // With '"' as the quote, a"b becomes "a""b". With use_crlf, CR LF stays CR LF and a lone CR
  // disappears.
  for (char c : text) {
    if (c == format.quote) {
      row += format.quote;
      row += format.quote;
    } else if (c == '\r' && format.use_crlf) {
      // dropped: every LF is written as CR LF instead
    } else if (c == '\n' && format.use_crlf) {
      row += "\r\n";
    } else {
      row += c;
    }
  }
  row += format.quote;
}

void AppendCSVRowEnd(std::string& row, const CSVFormat& format) {
  row += format.use_crlf ? "\r\n" : "\n";
}

void CSVWriter::Field(std::string_view text) {
  AppendCSVField(buffer_, text, format_, !row_started_);
  row_started_ = true;
}

Status CSVWriter::EndRow() {
  AppendCSVRowEnd(buffer_, format_);
  row_started_ = false;
  if (buffer_.size() >= kBufferSize) return Spill();
  return {};
}

Status CSVWriter::WriteRow(std::span<const std::string> fields) {
  for (const auto& field : fields) Field(field);
  return EndRow();
}

Status CSVWriter::Flush() {
  if (buffer_.empty()) return {};
  return Spill();
}

Status CSVWriter::Spill() {
  auto written = file_->Write(buffer_);
  // Cleared whether or not the write succeeded, so a later flush does not send the same bytes
  // again.
  buffer_.clear();
  return written;
}

}  // namespace agent::files
