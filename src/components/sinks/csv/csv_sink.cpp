/*
 * Writes batches of records to CSV files and decides when a new file starts. Sink accepts a batch,
 * calls Roll if no usable file is open, and lets WriteRecords write and flush the rows before the
 * delivery is answered. The idle timer runs on its own thread and shares only the atomic outdated_
 * flag with the sink, so the file itself is changed under mu_ alone. Init must come before Sink,
 * since it supplies the columns, format and file options.
 */
#include "components/sinks/csv/csv_sink.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "components/sinks/csv/file_cfg.h"
#include "domain/errors.h"
#include "json/value.h"
#include "message/delivery.h"
#include "runtime/declare.h"
#include "tools/log/logger.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

/// A restartable one-shot timer: fires `on_fire` once `timeout` after the last (re)start, on a
/// thread of its own, and then waits for the next restart.
class IdleTimer {
 public:
  IdleTimer(std::chrono::nanoseconds timeout, std::function<void()> on_fire)
      : timeout_(timeout),
        on_fire_(std::move(on_fire)),
        deadline_(SaturatingAdd(Clock::now(), timeout)) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;
  ~IdleTimer() { Stop(); }

  // Moves the deadline and arms the timer again after it has fired. With a timeout of 60 s, a
  // restart 40 s after the start moves the firing from 60 s to 100 s.
  void Restart() {
    {
      std::lock_guard lock(mu_);
      deadline_ = SaturatingAdd(Clock::now(), timeout_);
      armed_ = true;
    }
    cv_.notify_all();
  }

  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Holds mu_ except while waiting, so on_fire_ runs under the lock: a callback that called
  // Restart() would deadlock, and one that called Stop() would join its own thread.
  void Run(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (!armed_) {
        cv_.wait(lock, stop, [&] { return armed_; });
        continue;
      }
      const auto deadline = deadline_;
      // The predicate is true after a restart, so the loop picks up the new deadline. False means
      // a timeout or a stop request, which the next check tells apart.
      if (cv_.wait_until(lock, stop, deadline, [&] { return !armed_ || deadline_ != deadline; })) {
        continue;  // restarted or stopped meanwhile
      }
      if (stop.stop_requested()) break;
      armed_ = false;
      on_fire_();
    }
  }

  const std::chrono::nanoseconds timeout_;
  const std::function<void()> on_fire_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  Clock::time_point deadline_;
  // Starts armed, so the first period runs from construction without a Restart().
  bool armed_ = true;
  std::jthread thread_;
};

namespace {

/// Restarts the idle timer when a Sink call returns, on every path.
class RestartOnExit {
 public:
  explicit RestartOnExit(IdleTimer* timer) : timer_(timer) {}
  RestartOnExit(const RestartOnExit&) = delete;
  RestartOnExit& operator=(const RestartOnExit&) = delete;
  ~RestartOnExit() {
    if (timer_ != nullptr) timer_->Restart();
  }

 private:
  IdleTimer* timer_;
};

}  // namespace

CSVSink::CSVSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

CSVSink::~CSVSink() { (void)Close(); }

Status CSVSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<CSVSinkCfg>(config));
  AGENT_TRY_ASSIGN(rows_, CSVRows::Of(*own));
  AGENT_TRY_ASSIGN(file_options_, NewFileOptions(own->file));
  cfg_ = *own;
  if (auto idle = own->idleInterval.ToNanoseconds(); idle.count() > 0) {
    // The callback holds its own share of the flag instead of the sink, and only sets it; the next
    // batch does the rolling.
    idle_timer_ = std::make_unique<IdleTimer>(idle, [outdated = outdated_] { *outdated = true; });
  }
  return {};
}

Status CSVSink::Sink(runtime::Payload value) {
  std::lock_guard lock(mu_);
  const Context ctx = log::WithLogger(Context(), Log());
  tracer::DoneOnExit trace(tracer::Trace::New(ctx));
  // Declared after the lock, so the timer restarts before mu_ is released, and the idle time
  // counts from the end of the batch.
  RestartOnExit restart(idle_timer_.get());

  auto delivery = message::Accept<json::List>(value, Log());
  if (!delivery) {
    Log().Error("parse message", {{"error", delivery.error()}});
    return Err(delivery.error());
  }

  // Reads and clears the flag in one step, so a firing during this batch stays set for the next
  // one.
  const bool outdated = outdated_->exchange(false);
  if (!file_.IsOpen() || outdated || broken_) {
    if (auto rolled = Roll(); !rolled) {
      Log().Error("rolling", {{"error", rolled.error()}});
      // The exchange above cleared the flag, so it is put back; broken_ needs no such care,
      // because Roll clears it only once a new file is open.
      if (outdated) outdated_->store(true);  // the next batch tries a new file again
      std::move(*delivery).Fail(rolled.error());
      return rolled;
    }
  }
  if (auto written = WriteRecords(delivery->Items()); !written) {
    // The whole batch is failed, although some of its rows may already be in the file.
    std::move(*delivery).Fail(written.error());
    return written;
  }
  std::move(*delivery).Done();
  return {};
}

Status CSVSink::WriteRecords(const json::List& records) {
  for (const auto& record : records) {
    rows_.EachCell(record, cell_, [this](std::string_view cell) { writer_->Field(cell); });
    AGENT_TRY(WriteData(writer_->EndRow()));
    ++lines_;
    // The header counts as a line: with maxLines 3 and headers on, a file takes two records. Zero
    // or less means no limit.
    if (cfg_.maxLines > 0 && lines_ >= cfg_.maxLines) {
      // Roll replaces the writer without flushing it, so a flush error has to be caught here.
      AGENT_TRY(WriteData(writer_->Flush()));
      if (auto rolled = Roll(); !rolled) {
        Log().Error("rolling", {{"error", rolled.error()}});
        return rolled;
      }
    }
  }
  return WriteData(writer_->Flush());
}

// Passes the result through and marks the file broken on failure, so that the next batch rolls
// first.
Status CSVSink::WriteData(const Status& written) {
  if (written) return {};
  broken_ = true;
  Log().Error("write data", {{"error", written.error()}});
  return written;
}

Status CSVSink::Roll() {
  // Opened before the current file is closed, so a failure returns with file_, writer_ and lines_
  // unchanged.
  AGENT_TRY_ASSIGN(auto next,
                   files::OpenFile(log::WithLogger(Context(), Log()), file_options_, dir_));
  if (file_.IsOpen()) {
    const auto path = file_.Path().string();
    if (auto closed = file_.Close(); !closed) {
      Log().Error("failed to close file", {{"error", closed.error()}, {"file", path}});
    }
  }
  file_ = std::move(next);
  writer_ = std::make_unique<files::CSVWriter>(file_, rows_.Format());
  lines_ = 0;
  broken_ = false;
  if (cfg_.withHeaders) {
    auto header = writer_->WriteRow(cfg_.columns);
    if (header) header = writer_->Flush();
    // The new file is already in place here, so broken_ is set again to keep the next batch from
    // writing below a missing or partial header.
    if (!header) {
      broken_ = true;
      return header;
    }
    lines_ = 1;
  }
  return {};
}

Status CSVSink::Close() {
  // Joins the timer thread before the file is torn down; a second call, as from the destructor
  // after an explicit Close, finds nothing left to join.
  if (idle_timer_) idle_timer_->Stop();
  std::lock_guard lock(mu_);
  Status flushed = writer_ ? writer_->Flush() : Status();
  writer_.reset();
  auto closed = file_.Close();
  // The file is closed even when the flush failed, and the flush error takes precedence over a
  // close error.
  return flushed ? closed : flushed;
}

runtime::Declaration CSVSinkDeclaration() {
  return runtime::Declare<CSVSinkCfg>({
      .source_name = kCSVSinkSourceName,
      .make = [](const runtime::Dependencies&) -> Result<std::unique_ptr<runtime::SinkComponent>> {
        return std::make_unique<CSVSink>();
      },
      .probe = runtime::NothingToProbe{},
  });
}

}  // namespace agent::components
