/*
 * Replays stored indicators to one delivery target with a window of several batches out. Run
 * repeats Step, which fills the window through SendNext and then settles only the oldest batch, so
 * pages go out ahead while failure rows and cursor moves keep the reading order. `out_`,
 * `out_ids_`, `next_` and `expected_` describe the window and outlive a step; `remembered_` serves
 * reads made with nothing out. A failed write, unless refused for a store reset, makes Abandon
 * drop the window, and reading resumes from the stored cursor. Init has to run before Generate, as
 * it sets the name that keys the cursor.
 */
#include "components/generators/replay/feeds_db_generator.h"

#include <algorithm>

#include "components/generators/job_end.h"
#include "components/generators/schedule.h"
#include "json/json.h"
#include "message/message.h"
#include "runtime/declare.h"
#include "runtime/type_name.h"
#include "tools/log/failure_level.h"
#include "tools/tracer/tracer.h"
#include "tools/worker/worker.h"
#include "transport/rest/feeds_api.h"

namespace agent::components {

// A skipped body adds to neither records nor ids, which keeps their indexes aligned: for bodies
// `{}`, `7`, `{}` both end up with two entries and `skipped` with one.
FeedRecords MakeRecords(const std::vector<domain::FeedIndicator>& feeds,
                        const log::Logger& logger) {
  static const std::string kType = runtime::TypeName<domain::FeedIndicator>();
  FeedRecords made;
  made.records.reserve(feeds.size());
  made.ids.reserve(feeds.size());
  for (const auto& feed : feeds) {
    auto parsed = json::Parse(feed.Body);
    std::string_view problem;
    if (!parsed) {
      problem = "failed to unmarshal feed indicator body";
    } else if (!parsed->IsMap()) {
      problem = "failed to transform feed indicator body to map";
    }
    if (!problem.empty()) {
      log::Fields fields{{"id", feed.ID.String()}, {"type", kType}};
      // `parsed` holds an error only when parsing itself failed, not when the value is no map.
      if (!parsed) fields.emplace_back("error", parsed.error());
      logger.Warn(problem, fields);
      made.skipped.push_back({feed.ID, std::string(problem)});
      continue;
    }
    made.records.push_back(*std::move(parsed));
    made.ids.push_back(feed.ID);
  }
  return made;
}

std::vector<domain::IndicatorError> IndicatorErrors(const std::vector<domain::UUID>& ids,
                                                    const std::string& message) {
  std::vector<domain::IndicatorError> errors;
  errors.reserve(ids.size());
  for (const auto& id : ids) errors.push_back({id, message});
  return errors;
}

std::vector<domain::IndicatorError> FailedIndicators(const Error& failure,
                                                     const std::vector<domain::UUID>& ids) {
  using Refused = domain::AppError<std::vector<domain::IndicatorError>>;
  const auto* refused = failure.As<Refused>();
  if (refused == nullptr) return IndicatorErrors(ids, failure.message());
  const std::unordered_set<domain::UUID> batch(ids.begin(), ids.end());
  for (const domain::IndicatorError& named : refused->GetData()) {
    if (!batch.contains(named.ID)) {
      // One foreign id discards the sink's whole list: for a batch of A and B and a list naming A
      // and X, both A and B are failed, with a text that mentions X.
      return IndicatorErrors(
          ids, Wrapf(failure, "refused indicator {} is not one of the batch", named.ID.String())
                   .message());
    }
  }
  return refused->GetData();
}

StoredFeedsGenerator::StoredFeedsGenerator(std::shared_ptr<service::FeedsService> feeds,
                                           Texts texts, std::chrono::nanoseconds failure_pause,
                                           LagReporter lag)
    : feeds_(std::move(feeds)),
      lag_(std::move(lag)),
      texts_(texts),
      failure_pause_(failure_pause) {}

Status StoredFeedsGenerator::Configure(std::string name, const config::ScheduleCfg& schedule,
                                       const config::Duration& delay) {
  // A bad schedule returns here, before the name or the delay is changed.
  AGENT_TRY_ASSIGN(interval_, ScheduleInterval(schedule));
  name_ = std::move(name);
  delay_ = delay.ToNanoseconds();
  return {};
}

void StoredFeedsGenerator::Generate(const Context& ctx, runtime::Queue& out) {
  const Context logged = log::WithLogger(ctx, Log());
  // The start delay ends early when the pipelines stop, so a long delay never holds up a stop.
  if (delay_.count() > 0 && logged.WaitFor(delay_)) {
    // The wait reported that the context ended; ErrCanceled stands in should the context hold no
    // error.
    LogJobEnd(Log(), logged, logged.Err().value_or(ErrCanceled()));
    return;
  }
  // Step failures stay inside Run, so they never reach the worker as errors and the schedule goes
  // on.
  worker::Worker worker(interval_, [this, &out](const Context& run_ctx) {
    Run(run_ctx, out);
    return Status{};
  });
  if (auto ended = worker.Run(logged); !ended) LogJobEnd(Log(), logged, ended.error());
}

// A failed step does not by itself empty the window: after a read error the batches out stay in
// the members, and the next Step goes on with them.
void StoredFeedsGenerator::Run(const Context& parent, runtime::Queue& out) {
  const tracer::Trace trace = tracer::Trace::New(parent);
  const Context ctx = trace.Set(parent);
  // Destroyed before `trace`, which it refers to, because it is declared after it.
  const tracer::DoneOnExit finish(trace);

  RunStarting(ctx);
  std::size_t total = 0;
  while (!ctx.Done()) {
    auto read = Step(ctx, out);
    if (!read) {
      Log().Log(log::FailureLevel(ctx, read.error()), texts_.step_failed,
                {{"error", read.error()}});
      // A wait cut short by a stop needs no check here, as the loop condition ends the run.
      ctx.WaitFor(failure_pause_);
      continue;
    }
    if (*read == 0) {
      // The gauges first: whoever sees the run's last line sees them settled.
      RunDone(ctx);
      Log().Info(texts_.nothing_read);
      return;
    }
    total += *read;
    Log().Info("", {{std::string(texts_.total_field), total}});
    trace.Reset();
  }
}

// Discards answers to other tickets. A generator that posts to `outbox_` itself, as
// FeedsDBGenerator does, must not call this while its batches are out, or their answers would be
// lost.
Status StoredFeedsGenerator::Send(const Context& ctx, runtime::Queue& out, json::List records) {
  AGENT_TRY_ASSIGN(const std::uint64_t sent,
                   outbox_.Post(runtime::Payload::Make(std::move(records)), out));
  for (;;) {
    auto answer = outbox_.Next(ctx);
    if (!answer) return Err(answer.error());
    // Belongs to another post, for example one whose wait ended early, and says nothing about this
    // batch.
    if (answer->ticket != sent) continue;
    if (answer->failure) return Err(*answer->failure);
    return {};
  }
}

Status StoredFeedsGenerator::Record(const Context& ctx,
                                    const std::vector<domain::IndicatorError>& errors, bool sent,
                                    domain::StoreGeneration read_in) {
  domain::SinkError tmpl;
  tmpl.Name = name_;
  tmpl.Sent = sent;
  return feeds_->UpsertFailedFeeds(ctx, errors, tmpl, read_in);
}

FeedsDBGenerator::FeedsDBGenerator(std::shared_ptr<service::FeedsService> feeds,
                                   std::chrono::nanoseconds failure_pause, LagReporter lag)
    : StoredFeedsGenerator(std::move(feeds),
                           {"process failed", "processed", "no feeds read from db"}, failure_pause,
                           std::move(lag)) {}

Status FeedsDBGenerator::Init(const config::GeneratorCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<FeedsDBGeneratorCfg>(config));
  return Configure(own->name, own->GetSchedule(), own->GetDelay());
}

// The first step can send four pages and settle one; later steps refill the freed slot. The count
// returned is that of the settled batch, so Run's total leaves out batches still out.
Result<std::size_t> FeedsDBGenerator::Step(const Context& ctx, runtime::Queue& out) {
  while (out_.size() < kBatchesInFlight) {
    AGENT_TRY_ASSIGN(const bool sent, SendNext(ctx, out));
    if (!sent) break;
  }
  // With nothing out, SendNext returns false only for an empty read, so reaching this means the
  // target has caught up.
  if (out_.empty()) {
    AGENT_TRY(CatchUp(ctx));
    return 0;
  }
  return SettleOldest(ctx);
}

Result<bool> FeedsDBGenerator::SendNext(const Context& ctx, runtime::Queue& out) {
  // Read first: a reset after this point makes the writes for this batch stale, and they are
  // refused.
  const domain::StoreGeneration generation = feeds_->Generation();
  domain::FeedPosition start;
  if (out_.empty()) {
    AGENT_TRY_ASSIGN(const domain::SinkState cursor, feeds_->GetSinkState(ctx, name_));
    // Loaded only with nothing out. While batches are out the stored cursor lags behind what was
    // sent, so later pages start at `next_` instead.
    expected_ = cursor.From;
    start = StartOf(generation, cursor.From);
  } else {
    // Batches of an older store, or a cursor moved by another writer: settle what is out first.
    if (!next_ || out_.back().generation != generation) return false;
    start = *next_;
  }
  AGENT_TRY_ASSIGN(const std::vector<domain::FeedIndicator> read,
                   feeds_->GetFeedsAfter(ctx, start));
  if (read.empty()) return false;
  const auto waiting = std::find_if(
      read.begin(), read.end(),
      [this](const domain::FeedIndicator& feed) { return out_ids_.contains(feed.ID); });
  // The window is left as it was, so the page can be read again later. An indicator sent in the
  // first batch and updated meanwhile may turn up in the second page, which is then held back
  // here.
  if (waiting != read.end()) {
    Log().Debug("page waits for the batches out", {{"id", waiting->ID.String()}});
    return false;
  }

  FeedRecords made = MakeRecords(read, Log());
  const domain::FeedIndicator& last = read.back();
  OutBatch batch;
  batch.generation = generation;
  batch.read = read.size();
  batch.oldest = read.front().UpdatedAt;
  // Past the indicators read, also when the last one's body was skipped. A full batch may end
  // inside a run of its last time, so the stored cursor stops before that time.
  batch.cursor = read.size() < kPageSize ? last.UpdatedAt : last.UpdatedAt - 1;
  batch.position = domain::FeedPosition{last.UpdatedAt, last.ID};
  // Comes before any change to the window: if posting fails, no batch is listed that could never
  // be answered.
  AGENT_TRY_ASSIGN(batch.ticket,
                   outbox_.Post(runtime::Payload::Make(std::move(made.records)), out));
  // With other batches out, the front one is older and its time stands until SettleOldest moves
  // on.
  if (out_.empty()) lag_.Sending(name_, batch.oldest);
  // Has to come before the move below, which empties `made.ids`. Indicators with skipped bodies
  // are not in it, as they were not sent.
  out_ids_.insert(made.ids.begin(), made.ids.end());
  batch.ids = std::move(made.ids);
  next_ = batch.position;
  out_.push_back(std::move(batch));
  return true;
}

Result<std::size_t> FeedsDBGenerator::SettleOldest(const Context& ctx) {
  // Answers for younger batches are kept on those batches. If the second is answered before the
  // first, it is marked and the wait goes on; the next call then settles it without waiting.
  while (!out_.front().answered) {
    auto answer = outbox_.Next(ctx);
    if (!answer) return Err(answer.error());
    for (auto& batch : out_) {
      if (batch.ticket != answer->ticket) continue;
      batch.answered = true;
      batch.failure = answer->failure;
    }
  }
  const OutBatch& batch = out_.front();
  auto recorded = RecordFailures(ctx, batch);
  if (!recorded) {
    // Clears `out_` and with it the object `batch` refers to, so only `recorded` may be used
    // afterwards.
    Abandon(ctx);
    return Err(recorded.error());
  }
  // False means a store reset dropped the rows: the cursor stays, but the batch still leaves the
  // window below.
  if (*recorded) {
    if (auto advanced = Advance(ctx, batch.generation, batch.cursor, batch.position); !advanced) {
      Abandon(ctx);
      return Err(advanced.error());
    }
  }
  lag_.HandedOn(name_, static_cast<std::int64_t>(batch.read));
  // Copied because `pop_front` destroys the batch.
  const std::size_t settled = batch.read;
  for (const auto& id : batch.ids) out_ids_.erase(id);
  out_.pop_front();
  if (!out_.empty()) lag_.Sending(name_, out_.front().oldest);
  return settled;
}

// True lets the caller move the cursor: either nothing failed or the failure rows are stored.
Result<bool> FeedsDBGenerator::RecordFailures(const Context& ctx, const OutBatch& batch) {
  if (!batch.failure) return true;
  const Error& failure = *batch.failure;
  Log().Error("failed to send feed indicators to sink", {{"error", failure}});
  // Without these rows the failure would be lost: the cursor stays, the batch comes again.
  auto recorded = Record(ctx, FailedIndicators(failure, batch.ids), false, batch.generation);
  if (recorded) return true;
  if (!recorded.error().Is(domain::ErrStoreReset())) return Err(recorded.error());
  remembered_.reset();
  // Also stops further pages until the window drains, and makes Advance skip the cursor for the
  // batches still out.
  next_.reset();
  Log().Info("indicator store reset: the failures of a batch read before it are dropped");
  return false;
}

void FeedsDBGenerator::Abandon(const Context& ctx) {
  // Taking the outstanding answers first keeps a sink from still working on these batches when
  // they are sent again. A failing wait, as on a stop, ends this early.
  while (outbox_.Pending() > 0) {
    if (!outbox_.Next(ctx)) break;
  }
  out_.clear();
  out_ids_.clear();
  remembered_.reset();
  next_.reset();
}

// Advance does nothing without `next_`. It is still set here from the last batch, because
// `remembered_` and `next_` are cleared together wherever either is; keep it so.
Status FeedsDBGenerator::CatchUp(const Context& ctx) {
  // The last read started at the remembered position only if it still matched the stored
  // cursor, which that read has just loaded into `expected_`.
  const domain::StoreGeneration generation = feeds_->Generation();
  if (!remembered_ || remembered_->generation != generation || remembered_->cursor != expected_) {
    return {};
  }
  const domain::FeedPosition last = remembered_->position;
  // A last batch that was not full has already stored its own time. A full one ending at 500 left
  // 499, which is raised to 500 here.
  if (!last.ID || expected_ >= last.UpdatedAt) return {};
  return Advance(ctx, generation, last.UpdatedAt, last);
}

// A reset store or a cursor moved by another writer makes the remembered id meaningless, so both
// have to match before it is used.
domain::FeedPosition FeedsDBGenerator::StartOf(domain::StoreGeneration generation,
                                               std::int64_t cursor) const {
  if (remembered_ && remembered_->generation == generation && remembered_->cursor == cursor) {
    return remembered_->position;
  }
  return service::PositionOf(cursor);
}

Status FeedsDBGenerator::Advance(const Context& ctx, domain::StoreGeneration generation,
                                 std::int64_t cursor, const domain::FeedPosition& position) {
  if (!next_) {
    // The cursor was moved by another writer, or the store reset, since this batch was sent:
    // the target goes on from the stored cursor once the window has drained.
    return {};
  }
  // The store moves the cursor only if it still equals `expected_`; a false result means someone
  // else changed it.
  auto moved = feeds_->AdvanceSinkState(ctx, name_, expected_, cursor, generation);
  if (!moved) {
    // Cleared on any error, so the next read with nothing out takes its start from the store.
    remembered_.reset();
    next_.reset();
    if (!moved.error().Is(domain::ErrStoreReset())) return Err(moved.error());
    Log().Info("indicator store reset: the cursor of a batch read before it is dropped");
    return {};
  }
  if (!*moved) {
    // Another writer (an operator's replay) moved the cursor meanwhile: the next read starts there.
    remembered_.reset();
    next_.reset();
    Log().Info("cursor moved meanwhile, kept", {{"name", name_}});
    return {};
  }
  // The next batch compares against the value just written: from 100, batches with cursors 200 and
  // 300 move it 100 to 200, then 200 to 300.
  expected_ = cursor;
  remembered_ = Remembered{generation, cursor, position};
  return {};
}

void FeedsDBGenerator::RunDone(const Context& ctx) {
  // Holds true because Run gets here only after a step returned 0, which needs an empty window.
  lag_.CaughtUp(name_);
  StoredFeedsGenerator::RunDone(ctx);
}

runtime::Declaration FeedsDBGeneratorDeclaration() {
  return runtime::Declare<FeedsDBGeneratorCfg>({
      .source_name = kFeedsDBGeneratorSourceName,
      .make = [](const runtime::Dependencies& deps)
          -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        // Each generator made gets its own service object and window, while the repositories in
        // `deps` are passed to all of them.
        return std::make_unique<FeedsDBGenerator>(
            service::NewFeedsService(deps.feeds, deps.feeds_state), FeedsDBGenerator::kFailurePause,
            LagReporterOf(deps));
      },
      .probe = runtime::NothingToProbe{},
  });
}

}  // namespace agent::components
