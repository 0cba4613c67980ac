#include "components/generators/feeds_db_generator.h"

#include <algorithm>

#include "components/generators/schedule.h"
#include "json/json.h"
#include "message/message.h"
#include "runtime/type_name.h"
#include "tools/tracer/tracer.h"
#include "tools/worker/worker.h"
#include "transport/rest/feeds_api.h"

namespace agent::components {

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
  worker::Worker worker(interval_, [this, &out](const Context& run_ctx) {
    Run(run_ctx, out);
    return Status{};
  });
  if (auto ended = worker.Run(logged); !ended) {
    Log().Error("job failed", {{"error", ended.error()}});
  }
}

void StoredFeedsGenerator::Run(const Context& parent, runtime::Queue& out) {
  const tracer::Trace trace = tracer::Trace::New(parent);
  const Context ctx = trace.Set(parent);
  const tracer::DoneOnExit finish(trace);

  RunStarting(ctx);
  std::size_t total = 0;
  while (!ctx.Done()) {
    auto read = Step(ctx, out);
    if (!read) {
      Log().Error(texts_.step_failed, {{"error", read.error()}});
      ctx.WaitFor(failure_pause_);
      continue;
    }
    if (*read == 0) {
      Log().Info(texts_.nothing_read);
      RunDone(ctx);
      return;
    }
    total += *read;
    Log().Info("", {{std::string(texts_.total_field), total}});
    trace.Reset();
  }
}

Status StoredFeedsGenerator::Send(const Context& ctx, runtime::Queue& out, json::List records) {
  return message::Send(ctx, runtime::Value::Make(std::move(records)), out, success_, errors_);
}

Status StoredFeedsGenerator::Record(const Context& ctx,
                                    const std::vector<domain::IndicatorError>& errors, bool sent) {
  domain::SinkError tmpl;
  tmpl.Name = name_;
  tmpl.Sent = sent;
  return feeds_->UpsertFailedFeeds(ctx, errors, tmpl);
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

Result<std::size_t> FeedsDBGenerator::Step(const Context& ctx, runtime::Queue& out) {
  AGENT_TRY_ASSIGN(service::StoredPage page, feeds_->GetFeeds(ctx, name_));
  const std::vector<domain::FeedIndicator>& read = page.Feeds;
  if (read.empty()) return 0;
  // The skip list holds for the cursor this generator left just before its boundary time; a
  // cursor moved elsewhere (a catalogue change resets it to 0) must see those indicators again.
  if (page.From != boundary_time_ - 1) boundary_ids_.clear();

  std::vector<domain::FeedIndicator> feeds;
  feeds.reserve(read.size());
  for (const auto& feed : read) {
    const bool handed_on =
        feed.UpdatedAt == boundary_time_ &&
        std::find(boundary_ids_.begin(), boundary_ids_.end(), feed.ID) != boundary_ids_.end();
    if (!handed_on) feeds.push_back(feed);
  }
  if (!feeds.empty()) {
    lag_.Sending(name_, feeds.front().UpdatedAt);
    FeedRecords made = MakeRecords(feeds, Log());
    if (auto sent = Send(ctx, out, std::move(made.records)); !sent) {
      Log().Error("failed to send feed indicators to sink", {{"error", sent.error()}});
      // Without these rows the failure would be lost: the cursor stays, the batch comes again.
      AGENT_TRY(Record(ctx, FailedIndicators(sent.error(), made.ids), false));
    }
  }
  // Past the indicators read, also when the last one's body was skipped. A cursor that another
  // writer moved meanwhile (an operator's replay) stays where it was put: the next read starts
  // there.
  AGENT_TRY_ASSIGN(const bool advanced,
                   feeds_->AdvanceSinkState(ctx, name_, page.From, NextCursor(read)));
  if (!advanced) {
    boundary_ids_.clear();
    Log().Info("cursor moved meanwhile, kept", {{"name", name_}});
  }
  lag_.HandedOn(name_, static_cast<std::int64_t>(feeds.size()));
  return feeds.size();
}

std::int64_t FeedsDBGenerator::NextCursor(const std::vector<domain::FeedIndicator>& read) {
  const std::int64_t last = read.back().UpdatedAt;
  // A page that is not full holds everything up to its last time. One whose every indicator
  // shares a time cannot stop before it and still move on.
  if (read.size() < kPageSize || read.front().UpdatedAt == last) {
    boundary_ids_.clear();
    return last;
  }
  if (boundary_time_ != last) boundary_ids_.clear();
  boundary_time_ = last;
  for (const auto& feed : read) {
    if (feed.UpdatedAt == last) boundary_ids_.push_back(feed.ID);
  }
  return last - 1;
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
