#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/sinks/csv/csv_rows.h"
#include "components/sinks/csv/csv_sink_cfg.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "tools/files/csv_writer.h"
#include "tools/files/file_options.h"
#include "tools/files/output_file.h"

namespace agent::components {

inline constexpr std::string_view kCSVSinkSourceName = "csv_sink";

class IdleTimer;

/// Writes each record of a batch as one CSV row, the configured columns in order, into output
/// files that roll at a line limit and after an idle time. A batch is acknowledged once its rows
/// are flushed to the file, so a stop never loses an acknowledged row; a batch that cannot be
/// written is acknowledged as failed and comes back through the failed-feeds resend.
class CSVSink final : public runtime::SinkComponent {
 public:
  /// Files go to `dir`: the artifacts directory unless a caller chooses another one.
  explicit CSVSink(std::filesystem::path dir = std::filesystem::path(files::kArtifactsDir));
  ~CSVSink() override;
  CSVSink(const CSVSink&) = delete;
  CSVSink& operator=(const CSVSink&) = delete;

  Status Init(const config::SinkCfg& config) override;
  /// Batches are written one at a time, also when called from several threads.
  Status Sink(runtime::Payload value) override;
  /// Stops the idle timer and closes the current file.
  Status Close();

 private:
  /// Writes the records and the flushes that roll or end them; the message is failed by the
  /// caller with the error.
  Status WriteRecords(const json::List& records);
  /// Starts the next file; the current one stays when the new one cannot be opened.
  Status Roll();
  Status WriteData(const Status& written);

  std::filesystem::path dir_;
  CSVSinkCfg cfg_;
  files::FileOptions file_options_;
  CSVRows rows_;
  std::unique_ptr<IdleTimer> idle_timer_;
  /// Set by the idle timer: the next batch starts a new file.
  std::shared_ptr<std::atomic<bool>> outdated_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex mu_;  // one batch at a time; guards everything below
  files::OutputFile file_;
  std::unique_ptr<files::CSVWriter> writer_;
  std::int64_t lines_ = 0;
  /// Set after a failed write: the file may end in half a row, so the next batch starts anew.
  bool broken_ = false;
  std::string cell_;
};

/// "agent#CSVSink"; it writes local files only, so there is nothing to probe.
runtime::Declaration CSVSinkDeclaration();

}  // namespace agent::components
