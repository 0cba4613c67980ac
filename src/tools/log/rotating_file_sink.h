#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "base/error.h"
#include "tools/log/logger.h"
#include "tools/log/rotating_file.h"

namespace agent::log {

/// Writes the lines of a stream sink (ConsoleSink, JsonSink) into a rotating file, so the file
/// receives exactly the lines the console does. The stream sink is given a stdio stream whose
/// writes land in the file.
class RotatingFileSink final : public Sink {
 public:
  using StreamSinkFactory = std::function<std::shared_ptr<Sink>(std::FILE* stream)>;

  static Result<std::shared_ptr<RotatingFileSink>> New(std::unique_ptr<RotatingFile> file,
                                                       const StreamSinkFactory& make_sink);

  void Write(const Entry& entry) override { sink_->Write(entry); }

 private:
  struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };
  using Stream = std::unique_ptr<std::FILE, StreamCloser>;

  RotatingFileSink(std::unique_ptr<RotatingFile> file, Stream stream)
      : file_(std::move(file)), stream_(std::move(stream)) {}

  // Destroyed bottom-up: the sink first, then the stream (flushing into the file), then the file.
  std::unique_ptr<RotatingFile> file_;
  Stream stream_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace agent::log
