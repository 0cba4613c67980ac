#include "runtime/runtime_logger.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "tools/log/console_sink.h"
#include "tools/log/json_sink.h"
#include "tools/log/rotating_file_sink.h"
#include "tools/log/tee_sink.h"

namespace agent::runtime {
namespace {

using StreamSinkFactory = log::RotatingFileSink::StreamSinkFactory;

Result<StreamSinkFactory> FormatSinkFactory(const std::string& format) {
  if (format == "json") {
    return StreamSinkFactory([](std::FILE* out) -> std::shared_ptr<log::Sink> {
      return std::make_shared<log::JsonSink>(log::JsonSink::Options{out});
    });
  }
  if (format == "plain" || format.empty()) {
    return StreamSinkFactory([](std::FILE* out) -> std::shared_ptr<log::Sink> {
      return std::make_shared<log::ConsoleSink>(
          log::ConsoleSink::Options{.out = out, .colour = false, .fraction_digits = 9});
    });
  }
  return Err(Errorf("unknown log format \"{}\": expected \"json\" or \"plain\"", format));
}

log::RotationOptions RotationOf(const config::LogFileParams& params) {
  return log::RotationOptions{
      .directory = params.directory,
      .name = params.name,
      .max_size = static_cast<std::uint64_t>(std::max<std::int64_t>(params.maxSize.ToBytes(), 0)),
      .max_backups = params.maxBackups,
      .max_age_days = params.maxAge,
      .compress = params.compress,
      .local_time = params.localFormat,
  };
}

}  // namespace

Result<log::Logger> NewRuntimeLogger(const config::LoggerSettings& settings) {
  return NewRuntimeLogger(settings, stdout);
}

Result<log::Logger> NewRuntimeLogger(const config::LoggerSettings& settings, std::FILE* console) {
  auto level = log::ParseLevel(settings.logLevel);
  if (!level) return Err(Error::Wrap("parse log level", level.error()));
  AGENT_TRY_ASSIGN(auto make_sink, FormatSinkFactory(settings.logFormat));
  if (!settings.enableConsole) return log::Logger();

  std::shared_ptr<log::Sink> sink = make_sink(console);
  if (settings.fileParams) {
    AGENT_TRY_ASSIGN(auto file, log::RotatingFile::Open(RotationOf(*settings.fileParams)));
    AGENT_TRY_ASSIGN(auto file_sink, log::RotatingFileSink::New(std::move(file), make_sink));
    sink = std::make_shared<log::TeeSink>(
        std::vector<std::shared_ptr<log::Sink>>{std::move(sink), std::move(file_sink)});
  }
  return log::Logger(std::move(sink), *level);
}

}  // namespace agent::runtime
