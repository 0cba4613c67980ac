#include "tools/files/csv_writer.h"

namespace agent::files {
namespace {

/// True when `text` begins with a Unicode white-space character (ASCII or UTF-8 encoded).
bool BeginsWithSpace(std::string_view text) {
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

}  // namespace

bool CSVWriter::NeedsQuotes(std::string_view text) const {
  if (format_.quote_all || text.empty()) return true;
  for (char c : text) {
    if (c == format_.separator || c == format_.quote || c == '\r' || c == '\n') return true;
  }
  return BeginsWithSpace(text);
}

void CSVWriter::Field(std::string_view text) {
  if (row_started_) buffer_ += format_.separator;
  row_started_ = true;
  if (!NeedsQuotes(text)) {
    buffer_ += text;
    return;
  }
  buffer_ += format_.quote;
  for (char c : text) {
    if (c == format_.quote) {
      buffer_ += format_.quote;
      buffer_ += format_.quote;
    } else if (c == '\r' && format_.use_crlf) {
      // dropped: every LF is written as CR LF instead
    } else if (c == '\n' && format_.use_crlf) {
      buffer_ += "\r\n";
    } else {
      buffer_ += c;
    }
  }
  buffer_ += format_.quote;
}

Status CSVWriter::EndRow() {
  buffer_ += format_.use_crlf ? "\r\n" : "\n";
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
  buffer_.clear();
  return written;
}

}  // namespace agent::files
