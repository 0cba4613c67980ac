/*
 * Builds the runtime's logger from its settings. The chosen format becomes a writer factory, which
 * is applied to the console stream and also handed to the rotating file writer, so both outputs
 * format lines alike. Level and format are checked before anything is opened, and a tee joins the
 * two writers when a file is configured.
 */
#include "runtime/runtime_logger.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "tools/log/console_writer.h"
#include "tools/log/json_writer.h"
#include "tools/log/rotating_file_writer.h"
#include "tools/log/tee_writer.h"

namespace agent::runtime {
namespace {

using StreamWriterFactory = log::RotatingFileWriter::StreamWriterFactory;

Result<StreamWriterFactory> FormatWriterFactory(const std::string& format) {
  if (format == "json") {
    return StreamWriterFactory([](std::FILE* out) -> std::shared_ptr<log::Writer> {
      return std::make_shared<log::JsonWriter>(log::JsonWriter::Options{out});
    });
  }
  // An empty format counts as "plain", so leaving the setting out is not an error.
  if (format == "plain" || format.empty()) {
    return StreamWriterFactory([](std::FILE* out) -> std::shared_ptr<log::Writer> {
      return std::make_shared<log::ConsoleWriter>(
          log::ConsoleWriter::Options{.out = out, .colour = false, .fraction_digits = 9});
    });
  }
  return Err(Errorf("unknown log format \"{}\": expected \"json\" or \"plain\"", format));
}

log::RotationOptions RotationOf(const config::LogFileParams& params) {
  // A negative size is raised to 0 before the cast; unsigned conversion would otherwise turn -1
  // into 18446744073709551615.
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
  AGENT_TRY_ASSIGN(auto make_writer, FormatWriterFactory(settings.logFormat));
  // Comes after both checks, so a bad level or format is reported even with logging off. It also
  // returns before the file is opened: `fileParams` has no effect without `enableConsole`.
  if (!settings.enableConsole) return log::Logger();

  std::shared_ptr<log::Writer> writer = make_writer(console);
  if (settings.fileParams) {
    AGENT_TRY_ASSIGN(auto file, log::RotatingFile::Open(RotationOf(*settings.fileParams)));
    AGENT_TRY_ASSIGN(auto file_writer, log::RotatingFileWriter::New(std::move(file), make_writer));
    // The old console writer is moved into the list before the assignment replaces `writer`, so
    // the tee keeps it alive.
    writer = std::make_shared<log::TeeWriter>(
        std::vector<std::shared_ptr<log::Writer>>{std::move(writer), std::move(file_writer)});
  }
  return log::Logger(std::move(writer), *level);
}

}  // namespace agent::runtime
