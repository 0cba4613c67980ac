#include "tools/files/cleaner.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tools/files/open_files.h"
#include "tools/log/logger.h"

namespace agent::files {
namespace {

using FileTime = std::filesystem::file_time_type;

struct Candidate {
  std::string name;
  std::filesystem::path path;
  FileTime modified;
};

/// The local time's offset from UTC at `when`, in seconds.
std::int64_t UTCOffset(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local.tm_gmtoff;
}

/// Now in local time moved back by `days` calendar days, so a day across a daylight-saving change
/// still ends at the same wall-clock time. Not `mktime`: it reads the time zone afresh at every
/// call, replacing state that `localtime_r` on the logging threads reads.
FileTime AgeCutoff(std::int64_t days) {
  const std::time_t now = std::time(nullptr);
  const std::int64_t back = std::min<std::int64_t>(days, 1'000'000) * 24 * 3600;
  const std::time_t then = static_cast<std::time_t>(now - back);
  const std::time_t cutoff = then + static_cast<std::time_t>(UTCOffset(now) - UTCOffset(then));
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(cutoff));
}

/// The output files of `cfg` in `dir`, oldest first.
Result<std::vector<Candidate>> ListCandidates(const FileOptions& cfg,
                                              const std::filesystem::path& dir) {
  std::vector<Candidate> candidates;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return candidates;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) continue;
    std::string name = it->path().filename().string();
    if (!name.starts_with(cfg.name) || !name.ends_with(cfg.ext)) continue;
    const FileTime modified = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    candidates.push_back({std::move(name), it->path(), modified});
  }
  if (ec) return Err(fmt::format("read dir '{}': {}", dir.string(), ec.message()));
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
  });
  return candidates;
}

/// How many of the oldest candidates go: the larger of what the count and the age rules ask.
std::size_t CountToDelete(const FileOptions& cfg, const std::vector<Candidate>& candidates) {
  std::size_t by_count = 0;
  if (cfg.maxFiles > 0 && candidates.size() > static_cast<std::size_t>(cfg.maxFiles)) {
    by_count = candidates.size() - static_cast<std::size_t>(cfg.maxFiles);
  }
  std::size_t by_age = 0;
  if (cfg.maxAge > 0) {
    const FileTime cutoff = AgeCutoff(cfg.maxAge);
    by_age = static_cast<std::size_t>(
        std::count_if(candidates.begin(), candidates.end(),
                      [&](const Candidate& c) { return c.modified < cutoff; }));
  }
  return std::max(by_count, by_age);
}

void RunCleaner(const Context& ctx, const FileOptions& cfg, const std::filesystem::path& dir) {
  const auto interval = cfg.cleanInterval;
  const auto logger = log::FromContext(ctx);
  logger.Info("cleaner started");
  auto next = Clock::now();
  do {
    if (auto cleaned = Clean(ctx, cfg, dir); !cleaned) {
      logger.Error("cleaner failed", {{"error", cleaned.error()}, {"file", cfg.name}});
    }
    // Like a ticker: ticks missed while cleaning are dropped, not made up for.
    const auto now = Clock::now();
    next = SaturatingAdd(next, interval);
    if (next <= now) next = SaturatingAdd(next, ((now - next) / interval + 1) * interval);
  } while (!ctx.WaitUntil(next));
  logger.Info("cleaner stopped", {{"error", ctx.Err().value_or(ErrCanceled())}});
}

/// The running background cleaners, one per directory and settings.
class Cleaners {
 public:
  static Cleaners& Shared() {
    static Cleaners cleaners;
    return cleaners;
  }

  void Start(const Context& ctx, const FileOptions& cfg, const std::filesystem::path& dir) {
    const std::string key =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", dir.lexically_normal().string(), cfg.name, cfg.ext,
                    cfg.maxFiles, cfg.maxAge, cfg.cleanInterval.count());
    std::lock_guard lock(mu_);
    auto& slot = running_[key];
    if (slot && !slot->ctx.Done()) return;
    slot.reset();
    auto [child, cancel] = WithCancel(ctx);
    slot = std::make_unique<Running>(child, cancel, std::jthread(RunCleaner, child, cfg, dir));
  }

 private:
  struct Running {
    Running(Context c, CancelFunc f, std::jthread t)
        : ctx(std::move(c)), cancel(std::move(f)), thread(std::move(t)) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Cancels first; the thread is joined when the members are destroyed afterwards.
    ~Running() { cancel(); }

    Context ctx;
    CancelFunc cancel;
    std::jthread thread;
  };

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Running>> running_;
};

}  // namespace

Status Clean(const Context& ctx, const FileOptions& cfg, const std::filesystem::path& dir) {
  if (cfg.maxFiles <= 0 && cfg.maxAge <= 0) return {};
  AGENT_TRY_ASSIGN(auto candidates, ListCandidates(cfg, dir));
  const std::size_t to_delete = CountToDelete(cfg, candidates);
  for (std::size_t i = 0; i < to_delete; ++i) {
    // A file a sink still writes stays, however old: rows written after its deletion would be
    // acknowledged and lost. It goes in a later pass, once the sink has rolled past it.
    if (IsOpen(candidates[i].path)) continue;
    std::error_code ec;
    if (!std::filesystem::remove(candidates[i].path, ec) && ec) {
      log::FromContext(ctx).Error("delete failed",
                                  {{"error", ec.message()}, {"file", candidates[i].name}});
    }
  }
  return {};
}

void StartCleaner(const Context& ctx, const FileOptions& cfg, const std::filesystem::path& dir) {
  Cleaners::Shared().Start(ctx, cfg, dir);
}

}  // namespace agent::files
