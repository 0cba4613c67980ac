/*
 * Replays stored indicators to one delivery target in scheduled runs, with one batch out at a
 * time. Generate waits out the start delay and hands Run to a worker; Run repeats Step until a
 * step reads nothing or the context ends. A step reads a page after the target's position, decodes
 * it, sends it, waits for the answer, records failures, and only then moves the stored cursor. The
 * store generation taken at the start of a step goes into its writes, so a reset in between is
 * noticed. Init has to run before Generate, as it sets the name that keys the cursor.
 */
#include "components/generators/feeds_db_generator.h"

#include "components/generators/schedule.h"
#include "json/json.h"
#include "message/message.h"
#include "runtime/type_name.h"
#include "tools/tracer/tracer.h"
#include "tools/worker/worker.h"
#include "transport/rest/feeds_api.h"

namespace agent::components {

// Appends to records and ids together or to neither, so equal indexes belong together. With three
// feeds whose second body is `[1]`, both lists hold the first and third, and `skipped` holds the
// second.
FeedRecords MakeRecords(const std::vector<domain::FeedIndicator>& feeds,
                        const log::Logger& logger) {
  static const std::string kType = runtime::TypeName<domain::FeedIndicator>();
  FeedRecords made;
  made.records.reserve(feeds.size());
  made.ids.reserve(feeds.size());
  for (const auto& feed : feeds) {
    auto parsed = json::Parse(feed.Body);
    // Empty text means the body is usable, so this is also the flag tested below.
    std::string_view problem;
    if (!parsed) {
      problem = "failed to unmarshal feed indicator body";
    } else if (!parsed->IsMap()) {
      problem = "failed to transform feed indicator body to map";
    }
    if (!problem.empty()) {
      log::Fields fields{{"id", feed.ID.String()}, {"type", kType}};
      // Only a parse failure has an error to read; a body that parsed to something other than a
      // map has none.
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

// `ids` matters only in the fallback: for A and B and a plain failure "timeout", both come back
// with "timeout".
std::vector<domain::IndicatorError> FailedIndicators(const Error& failure,
                                                     const std::vector<domain::UUID>& ids) {
  using Refused = domain::AppError<std::vector<domain::IndicatorError>>;
  if (const auto* refused = failure.As<Refused>()) return refused->GetData();
  return IndicatorErrors(ids, failure.message());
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
  // Comes first so that a schedule without a valid interval returns before the name or the delay
  // is changed.
  AGENT_TRY_ASSIGN(interval_, ScheduleInterval(schedule));
  name_ = std::move(name);
  delay_ = delay.ToNanoseconds();
  return {};
}

void StoredFeedsGenerator::Generate(const Context& ctx, runtime::Queue& out) {
  const Context logged = log::WithLogger(ctx, Log());
  // The start delay ends early when the pipelines stop, so a long delay never holds up a stop.
  if (delay_.count() > 0 && logged.WaitFor(delay_)) {
    Log().Error("job failed", {{"error", logged.Err().value_or(ErrCanceled())}});
    return;
  }
  // Run handles step failures itself, so the worker is told of success each time and a failing
  // store does not end the schedule.
  worker::Worker worker(interval_, [this, &out](const Context& run_ctx) {
    Run(run_ctx, out);
    return Status{};
  });
  if (auto ended = worker.Run(logged); !ended) {
    Log().Error("job failed", {{"error", ended.error()}});
  }
}

// A step that reads nothing ends the run through RunDone; an ended context leaves the loop without
// it, so the target is not reported as caught up.
void StoredFeedsGenerator::Run(const Context& parent, runtime::Queue& out) {
  const tracer::Trace trace = tracer::Trace::New(parent);
  const Context ctx = trace.Set(parent);
  // Declared after `trace`, so it is destroyed first, while the trace still exists.
  const tracer::DoneOnExit finish(trace);

  RunStarting(ctx);
  std::size_t total = 0;
  while (!ctx.Done()) {
    auto read = Step(ctx, out);
    if (!read) {
      Log().Error(texts_.step_failed, {{"error", read.error()}});
      // The result can be ignored: if a stop cut the wait short, the loop condition sees it.
      ctx.WaitFor(failure_pause_);
      continue;
    }
    if (*read == 0) {
      Log().Info(texts_.nothing_read);
      RunDone(ctx);
      return;
    }
    // Adds what was read, not what was delivered: a page of 100 with 3 undecodable bodies counts
    // as 100.
    total += *read;
    Log().Info("", {{std::string(texts_.total_field), total}});
    trace.Reset();
  }
}

// The two acknowledgement queues are members used again for each batch, which relies on Step not
// sending another batch before this returns.
Status StoredFeedsGenerator::Send(const Context& ctx, runtime::Queue& out, json::List records) {
  return message::Send(ctx, runtime::Value::Make(std::move(records)), out, success_, errors_);
}

Status StoredFeedsGenerator::Record(const Context& ctx,
                                    const std::vector<domain::IndicatorError>& errors, bool sent,
                                    domain::StoreGeneration read_in) {
  // Holds what the rows have in common; the id and message of each come from `errors`.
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
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<config::FeedsDBGeneratorCfg>(config));
  return Configure(own->name, own->GetSchedule(), own->GetDelay());
}

// A delivery failure is not a step error: once its rows are recorded, the step goes on and moves
// the cursor. An error returned before Advance leaves the cursor alone, so Run tries the same
// batch again after its pause.
Result<std::size_t> FeedsDBGenerator::Step(const Context& ctx, runtime::Queue& out) {
  // Read first: a reset after this point makes the writes below stale, and they are refused.
  const domain::StoreGeneration generation = feeds_->Generation();
  AGENT_TRY_ASSIGN(const domain::SinkState cursor, feeds_->GetSinkState(ctx, name_));
  const domain::FeedPosition start = StartOf(generation, cursor.From);
  AGENT_TRY_ASSIGN(const std::vector<domain::FeedIndicator> read,
                   feeds_->GetFeedsAfter(ctx, start));
  if (read.empty()) {
    // Nothing follows the last batch: every indicator of its time has been handed on.
    if (start.ID && cursor.From < start.UpdatedAt) {
      // After a full batch ending at time 500 the stored cursor is 499. Once nothing follows, it
      // is raised to 500, so a restart does not hand on that time again.
      AGENT_TRY(Advance(ctx, generation, cursor.From, start.UpdatedAt, start));
    }
    return 0;
  }

  lag_.Sending(name_, read.front().UpdatedAt);
  FeedRecords made = MakeRecords(read, Log());
  // Only the records are moved out; `made.ids` is still needed below if the delivery fails.
  if (auto sent = Send(ctx, out, std::move(made.records)); !sent) {
    Log().Error("failed to send feed indicators to sink", {{"error", sent.error()}});
    // Without these rows the failure would be lost: the cursor stays, the batch comes again.
    if (auto recorded = Record(ctx, FailedIndicators(sent.error(), made.ids), false, generation);
        !recorded) {
      if (!recorded.error().Is(domain::ErrStoreReset())) return Err(recorded.error());
      remembered_.reset();
      Log().Info("indicator store reset: the failures of a batch read before it are dropped");
      // Returns before the cursor is touched, with a count above zero so that Run takes another
      // step against the reset store instead of ending.
      return read.size();
    }
  }
  // Past the indicators read, also when the last one's body was skipped. A full batch may end
  // inside a run of its last time, so the stored cursor stops before that time.
  const domain::FeedIndicator& last = read.back();
  // With 250 indicators all at time 500 and a cursor of 499, two full pages keep 499 while the
  // remembered id moves on; the third page, of 50, stores 500.
  const std::int64_t next = read.size() < kPageSize ? last.UpdatedAt : last.UpdatedAt - 1;
  AGENT_TRY(
      Advance(ctx, generation, cursor.From, next, domain::FeedPosition{last.UpdatedAt, last.ID}));
  lag_.HandedOn(name_, static_cast<std::int64_t>(read.size()));
  return read.size();
}

// If cursor 499 was remembered with position (500, X), a stored 499 resumes after X, while a
// stored 200 starts from 200.
domain::FeedPosition FeedsDBGenerator::StartOf(domain::StoreGeneration generation,
                                               std::int64_t cursor) const {
  if (remembered_ && remembered_->generation == generation && remembered_->cursor == cursor) {
    return remembered_->position;
  }
  return service::PositionOf(cursor);
}

// A compare-and-set on `read_cursor`. A store reset and a cursor moved by another writer both
// count as success here; other errors go back to Run.
Status FeedsDBGenerator::Advance(const Context& ctx, domain::StoreGeneration generation,
                                 std::int64_t read_cursor, std::int64_t cursor,
                                 const domain::FeedPosition& position) {
  auto moved = feeds_->AdvanceSinkState(ctx, name_, read_cursor, cursor, generation);
  if (!moved) {
    // Dropped on any error, so the next step starts from whatever the store holds.
    remembered_.reset();
    if (!moved.error().Is(domain::ErrStoreReset())) return Err(moved.error());
    Log().Info("indicator store reset: the cursor of a batch read before it is dropped");
    return {};
  }
  if (!*moved) {
    // Another writer (an operator's replay) moved the cursor meanwhile: the next read starts there.
    remembered_.reset();
    Log().Info("cursor moved meanwhile, kept", {{"name", name_}});
    return {};
  }
  // Set only after the write went through, so the position is never paired with a cursor that was
  // not stored.
  remembered_ = Remembered{generation, cursor, position};
  return {};
}

void FeedsDBGenerator::RunDone(const Context& ctx) {
  lag_.CaughtUp(name_);
  StoredFeedsGenerator::RunDone(ctx);
}

void RegisterFeedsDBGenerator(runtime::Registry& registry, const Dependencies& deps) {
  registry.RegisterGenerator(
      std::string(kFeedsDBGeneratorSourceName),
      [deps]() -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        return std::make_unique<FeedsDBGenerator>(
            service::NewFeedsService(rest::NewFeedsAPI(), deps.feeds, deps.feeds_state),
            FeedsDBGenerator::kFailurePause, LagReporterOf(deps));
      });
}

}  // namespace agent::components
