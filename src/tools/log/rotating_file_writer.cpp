#include "tools/log/rotating_file_writer.h"

#include <cerrno>
#include <cstring>

namespace agent::log {
namespace {

/// Big enough that every ordinary line reaches the file in one write, so rotation falls between
/// lines.
constexpr std::size_t kStreamBuffer = 64 * 1024;

ssize_t WriteToFile(void* cookie, const char* data, std::size_t size) {
  static_cast<RotatingFile*>(cookie)->Write({data, size});
  // The file reports and drops what it cannot write; the stream must not keep retrying it.
  return static_cast<ssize_t>(size);
}

}  // namespace

Result<std::shared_ptr<RotatingFileWriter>> RotatingFileWriter::New(
    std::unique_ptr<RotatingFile> file, const StreamWriterFactory& make_writer) {
  const cookie_io_functions_t functions{nullptr, WriteToFile, nullptr, nullptr};
  Stream stream(fopencookie(file.get(), "w", functions));
  if (!stream) return Err(Errorf("open log stream: {}", std::strerror(errno)));
  std::setvbuf(stream.get(), nullptr, _IOFBF, kStreamBuffer);
  std::shared_ptr<RotatingFileWriter> writer(
      new RotatingFileWriter(std::move(file), std::move(stream)));
  writer->writer_ = make_writer(writer->stream_.get());
  return writer;
}

}  // namespace agent::log
