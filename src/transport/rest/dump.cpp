/*
 * Writes an HTTP exchange to a log file of its own, on a background thread. Submit puts a job in a
 * bounded queue under mu_, and the one worker in Run takes jobs out in order and passes them to
 * Dump, which builds the name and text and writes the file. Holders of Shared use the same writer,
 * and destroying it first drains the queue.
 */
#include "transport/rest/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace agent::rest {
namespace {

void AppendHeaders(std::string& out, const std::vector<Header>& headers) {
  for (const auto& header : headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  out += "\r\n";
}

std::string RequestWireText(const SentRequest& request) {
  std::string out =
      fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", request.method, request.target, request.host);
  AppendHeaders(out, request.headers);
  out += request.body;
  return out;
}

// An empty reason leaves a space at the end of the status line, as in "HTTP/2 200 ".
std::string ResponseWireText(const Response& response) {
  std::string out =
      fmt::format("{} {} {}\r\n", response.protocol, response.status, response.reason);
  AppendHeaders(out, response.headers);
  out += response.body;
  return out;
}

Status WriteFile(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(Errorf("open: {}", std::strerror(errno)));
  Status status;
  // One write may take only part of the data: if 4096 of 10000 bytes are taken, the next round
  // offers the other 5904. A call interrupted by a signal is repeated with the same data.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Err(Errorf("write: {}", std::strerror(errno)));
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The file is closed after a failed write too, but the write error is the one reported.
  if (::close(fd) != 0 && status) status = Err(Errorf("close: {}", std::strerror(errno)));
  return status;
}

}  // namespace

std::string DumpFileName(std::string_view api, std::string_view method,
                         std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // to_time_t may round, so the time is cut to whole seconds first. 1999 ms then gives second 1
  // and milliseconds 999, not second 2.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::time_point(std::chrono::floor<std::chrono::seconds>(ms)));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{}.{}.{:04}.{:02}.{:02}.{:02}.{:02}.{:02}.{:03}.log", api, method,
                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                     utc.tm_sec, ms.count() % 1000);
}

std::string DumpText(const Response& response) {
  std::string out = "REQUEST:\n\n";
  out += RequestWireText(response.request);
  out += "\n\nRESPONSE:\n\n";
  out += ResponseWireText(response);
  out += "\n\n";
  return out;
}

// A failure is only logged, not returned. `dir` must exist already, as opening the file does not
// create it.
void Dump(const log::Logger& logger, const std::filesystem::path& dir, std::string_view api,
          std::string_view method, const Response& response) {
  const auto path = dir / DumpFileName(api, method, std::chrono::system_clock::now());
  if (auto written = WriteFile(path, DumpText(response)); !written) {
    logger.Error(fmt::format("write request dump to {}", path.string()),
                 {{"error", written.error()}});
  }
}

std::shared_ptr<DumpWriter> DumpWriter::Shared() {
  static std::mutex mu;
  // The weak pointer does not keep the writer alive: when its last holder lets go it is destroyed,
  // and the next call makes a new one.
  static std::weak_ptr<DumpWriter> shared;
  std::lock_guard lock(mu);
  auto writer = shared.lock();
  if (!writer) {
    writer = std::make_shared<DumpWriter>();
    shared = writer;
  }
  return writer;
}

// Run starts at once and uses the mutex, queue and condition, so those members must be declared
// before thread_.
DumpWriter::DumpWriter() : thread_([this](std::stop_token stop) { Run(stop); }) {}

DumpWriter::~DumpWriter() {
  // The stop request wakes an idle worker; the join then lasts until the queued jobs are written.
  thread_.request_stop();
  thread_.join();
}

void DumpWriter::Submit(Job job) {
  bool queued = false;
  {
    std::lock_guard lock(mu_);
    if (pending_.size() < kMaxPending) {
      pending_.push_back(std::move(job));
      queued = true;
    }
  }
  // `job` was not moved from in this case, so its fields can still be logged. Logging happens
  // outside the lock.
  if (!queued) {
    job.logger.Warn("dump dropped", {{"api", job.api}, {"method", job.method}});
    return;
  }
  wake_.notify_one();
}

void DumpWriter::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, stop, [this] { return !pending_.empty(); });
    if (pending_.empty()) return;  // stopped with nothing left to write
    Job job = std::move(pending_.front());
    pending_.pop_front();
    // The job now belongs to this thread alone. Writing without the lock keeps Submit from waiting
    // for the disk.
    lock.unlock();
    Dump(job.logger, job.dir, job.api, job.method, job.response);
    lock.lock();
  }
}

}  // namespace agent::rest
