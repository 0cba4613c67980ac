#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "base/error.h"
#include "tools/log/logger.h"
#include "tools/log/rotating_file.h"

namespace agent::log {

/// Writes the lines of a stream writer (ConsoleWriter, JsonWriter) into a rotating file, so the
/// file receives exactly the lines the console does. The stream writer is given a stdio stream
/// whose writes land in the file.
class RotatingFileWriter final : public Writer {
 public:
  using StreamWriterFactory = std::function<std::shared_ptr<Writer>(std::FILE* stream)>;

  static Result<std::shared_ptr<RotatingFileWriter>> New(std::unique_ptr<RotatingFile> file,
                                                         const StreamWriterFactory& make_writer);

  void Write(const Entry& entry) override { writer_->Write(entry); }

 private:
  struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };
  using Stream = std::unique_ptr<std::FILE, StreamCloser>;

  RotatingFileWriter(std::unique_ptr<RotatingFile> file, Stream stream)
      : file_(std::move(file)), stream_(std::move(stream)) {}

  // Destroyed bottom-up: the writer first, then the stream (flushing into the file), then the file.
  std::unique_ptr<RotatingFile> file_;
  Stream stream_;
  std::shared_ptr<Writer> writer_;
};

}  // namespace agent::log
