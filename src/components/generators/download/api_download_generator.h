#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stop_grace.h"
#include "components/generators/download/page_cut.h"
#include "components/generators/job_end.h"
#include "components/generators/schedule.h"
#include "domain/errors.h"
#include "message/message.h"
#include "runtime/component.h"
#include "runtime/dependencies.h"
#include "tools/log/failure_level.h"
#include "tools/metrics/api_metrics.h"
#include "tools/rfc3339/rfc3339.h"
#include "tools/tracer/tracer.h"
#include "tools/worker/worker.h"

namespace agent::components {

/// What tells the lines, metrics and trace of one platform download from another's.
struct DownloadTexts {
  /// Operation name of the trace of one run.
  std::string_view trace;
  /// API label of the processed-items metric.
  std::string_view api;
  /// Logged when a page comes back empty: the download has caught up.
  std::string_view caught_up;
  /// Logged when the pipeline does not acknowledge a page.
  std::string_view send_failed;
  /// Logged when the download state cannot be read back or written.
  std::string_view state_failed;
  /// Field of the progress line that counts the items acknowledged since the process started.
  std::string_view progress;
  /// Logged when one run of equal update times fills the largest page.
  std::string_view run_overflow;
  /// Logged when items without an update time are given one to be stored at.
  std::string_view undated;
};

/// The download state as read before a page: absent when reading it failed; `error` set when
/// reading it or a check made with it failed.
template <class State>
struct StateRead {
  std::optional<State> state;
  std::optional<Error> error;
};

/// The parts of a platform download that differ from API to API: its service, configuration
/// record and stored state, its texts, and how it builds its service (with the service's own
/// API client) from the configuration, pages as the configuration says, reads the state,
/// fetches a page of `Item`s (which carry `UpdatedAt`) after a cursor, and gives the items
/// without an update time the time they are stored at, answering how many it changed.
template <class D>
concept PlatformDownload = requires(typename D::Service& service, const typename D::Config& config,
                                    const runtime::Dependencies& deps, const Context& ctx,
                                    typename D::State state) {
  { D::kTexts } -> std::convertible_to<DownloadTexts>;
  { D::NewService(config, deps) } -> std::same_as<Result<std::shared_ptr<typename D::Service>>>;
  { D::PagingOf(config) } -> std::same_as<Paging>;
  { D::ReadState(service, ctx) } -> std::same_as<StateRead<typename D::State>>;
  {
    D::RequestPage(service, ctx, std::int64_t{0}, std::int64_t{0})
    } -> std::same_as<Result<std::vector<typename D::Item>>>;
  static_cast<std::int64_t>(std::declval<typename D::Item>().UpdatedAt);
  {
    D::StampUndated(std::declval<std::vector<typename D::Item>&>(), std::int64_t{0})
    } -> std::same_as<std::size_t>;
  { service.GetState(ctx) } -> std::same_as<Result<typename D::State>>;
  { service.UpdateState(ctx, state) } -> std::same_as<Status>;
  state.From = std::int64_t{0};
  state.Error = std::string();
};

/// Downloads a platform API page by page after the cursor of the stored state, on the node's
/// schedule, and sends each page down the pipeline; the cursor advances only once the page is
/// acknowledged. A failed step ends the run: it is logged with the support contact and its text
/// recorded in the state. Where a page ends is decided by CutPage, so that runs of equal update
/// times are not cut short by a page boundary.
template <PlatformDownload Download>
class APIDownloadGenerator final : public runtime::GeneratorComponent {
 public:
  using Service = typename Download::Service;
  using Config = typename Download::Config;
  using State = typename Download::State;
  using Page = std::vector<typename Download::Item>;

  /// The service is built at Init, over the repositories of `deps`.
  explicit APIDownloadGenerator(runtime::Dependencies deps) : deps_(std::move(deps)) {}

  Status Init(const config::GeneratorCfg& config) override {
    AGENT_TRY_ASSIGN(const auto* own, config::Cast<Config>(config));
    AGENT_TRY_ASSIGN(interval_, ScheduleInterval(own->GetSchedule()));
    name_ = own->name;
    support_ = own->GetSupport();
    AGENT_TRY_ASSIGN(service_, Download::NewService(*own, deps_));
    paging_ = Download::PagingOf(*own);
    return {};
  }

  void Generate(const Context& ctx, runtime::Queue& out) override {
    const Context logged = log::WithLogger(ctx, Log());
    worker::Worker worker(interval_, [this, &out](const Context& run_ctx) {
      Run(run_ctx, out);
      return Status{};
    });
    if (auto ended = worker.Run(logged); !ended) LogJobEnd(Log(), logged, ended.error());
  }

 private:
  static constexpr DownloadTexts kTexts = Download::kTexts;

  /// One run: pages until an empty page, an error or cancellation.
  void Run(const Context& parent, runtime::Queue& out) {
    Context ctx = metrics::WithInitiator(parent, name_);
    const tracer::Trace trace = tracer::Trace::Named(ctx, std::string(kTexts.trace));
    ctx = trace.Set(ctx);
    const tracer::DoneOnExit finish(trace);

    while (!ctx.Done()) {
      StateRead<State> read = Download::ReadState(*service_, ctx);
      if (read.error) return HandleError(ctx, *read.error, std::move(read.state));
      State state = *std::move(read.state);

      auto page = NextPage(ctx, state.From);
      if (!page) return HandleError(ctx, page.error(), std::move(state));
      if (page->empty()) {
        Log().Info(kTexts.caught_up);
        return;
      }

      const std::size_t count = page->size();
      const std::int64_t last = cursor_;
      // A short page whose items carry no update time leaves the cursor where it was: asking
      // again would return the same page, so it is the last of this run.
      const bool stuck = last == state.From;
      if (auto sent =
              message::Send(ctx, runtime::Payload::Make(*std::move(page)), out, success_, errors_);
          !sent) {
        Log().Log(log::FailureLevel(ctx, sent.error()), kTexts.send_failed,
                  {{"error", sent.error()}});
        return;
      }

      processed_ += count;
      from_ = last;
      state.From = last;
      if (auto saved = service_->UpdateState(ctx, state); !saved) {
        Log().Log(log::FailureLevel(ctx, saved.error()), kTexts.state_failed,
                  {{"error", saved.error()}});
      }
      metrics::Processed(ctx, kTexts.api, count);
      Log().Info("", {{std::string(kTexts.progress), processed_},
                      {"from", rfc3339::FormatLocal(from_, rfc3339::Fraction::Micros)}});
      if (stuck) {
        Log().Info(kTexts.caught_up);
        return;
      }
      trace.Reset();
    }
  }

  /// The next page after `from`, cut where the download can go on from; the cursor after it is
  /// left in `cursor_`. An empty page: the platform has nothing more.
  Result<Page> NextPage(const Context& ctx, std::int64_t from) {
    Paging paging = paging_;
    while (true) {
      AGENT_TRY_ASSIGN(Page page, Download::RequestPage(*service_, ctx, from, paging.limit));
      if (page.empty()) return page;
      std::vector<std::int64_t> times;
      times.reserve(page.size());
      for (const auto& item : page) times.push_back(static_cast<std::int64_t>(item.UpdatedAt));
      AGENT_TRY_ASSIGN(const PageCut cut, CutPage(times, from, paging));
      if (cut.ask_wider) {
        paging.limit = paging.max_limit;
        continue;
      }
      if (cut.run_overflows) {
        Log().Error(kTexts.run_overflow,
                    {{"updated_at", rfc3339::FormatLocal(cut.run_time, rfc3339::Fraction::Micros)},
                     {"received", cut.run_length},
                     {"limit", paging.limit}});
      }
      const auto handed_on = std::stable_partition(
          page.begin() + static_cast<std::ptrdiff_t>(cut.keep), page.end(),
          [](const auto& item) { return static_cast<std::int64_t>(item.UpdatedAt) <= 0; });
      page.erase(handed_on, page.end());
      if (const std::size_t undated = Download::StampUndated(page, cut.undated); undated > 0) {
        Log().Warn(kTexts.undated,
                   {{"count", undated},
                    {"updated_at", rfc3339::FormatLocal(cut.undated, rfc3339::Fraction::Micros)}});
      }
      cursor_ = cut.cursor;
      return page;
    }
  }

  /// Logs `error` with the support contact and records its text in the download state; a run
  /// the stop cut short failed in nothing, and records nothing.
  void HandleError(const Context& ctx, const Error& error, std::optional<State> state) {
    if (StoppedBy(error, ctx)) {
      Log().Info("download stopped", {{"error", error}});
      return;
    }
    Log().Error(fmt::format("пожалуйста обратитесь в службу поддержки {}", support_),
                {{"error", error}});
    if (!state) {
      // Reading the state failed. Record the error in the row as it is now, if it can be read
      // by now: saving a fresh record instead would reset the cursor (and whatever else the
      // state keeps) to zero.
      auto current = service_->GetState(ctx);
      if (!current) {
        Log().Log(log::FailureLevel(ctx, current.error()), kTexts.state_failed,
                  {{"error", current.error()}});
        return;
      }
      state = *std::move(current);
    }
    state->Error = error.message();
    if (auto saved = service_->UpdateState(ctx, *state); !saved) {
      Log().Log(log::FailureLevel(ctx, saved.error()), kTexts.state_failed,
                {{"error", saved.error()}});
    }
  }

  runtime::Dependencies deps_;
  std::shared_ptr<Service> service_;
  /// How the pages are asked for, as configured; a run may ask wider for one page.
  Paging paging_;
  std::string name_;
  std::chrono::nanoseconds interval_{0};
  std::string support_;
  /// Items acknowledged since the process started.
  std::uint64_t processed_ = 0;
  std::int64_t from_ = 0;
  /// Where the page NextPage returned takes the cursor.
  std::int64_t cursor_ = 0;
  message::QueuePtr success_ = std::make_shared<runtime::Queue>(1);
  message::QueuePtr errors_ = std::make_shared<runtime::Queue>(1);
};

}  // namespace agent::components
