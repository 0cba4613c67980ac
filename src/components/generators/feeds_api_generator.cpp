/*
 * Runs the indicator download on a schedule. Init takes the settings from the node's config and
 * must come before Generate, which hands Run to a worker at the configured interval. Each pass of
 * Run checks the state, requests the page after its cursor, sends it down the pipeline and, once
 * that succeeds, saves the new cursor. Failed checks and requests go through HandleError, which
 * writes the error text into the saved state.
 */
#include "components/generators/feeds_api_generator.h"

#include <fmt/format.h>

#include "domain/errors.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"
#include "tools/worker/worker.h"
#include "transport/rest/rfc3339.h"

namespace agent::components {

FeedsAPIGenerator::FeedsAPIGenerator(std::shared_ptr<service::FeedsService> feeds)
    : feeds_(std::move(feeds)) {}

Status FeedsAPIGenerator::Init(const config::GeneratorNode& config) {
  const auto* own = dynamic_cast<const config::FeedsAPIGenerator*>(&config);
  if (own == nullptr) {
    // The default-constructed config serves only to name the expected type in the error.
    return Err(domain::ErrTypeAssert(config::FeedsAPIGenerator().TypeName(), config.TypeName()));
  }
  name_ = own->name;
  interval_ = own->GetSchedule().interval.ToNanoseconds();
  support_ = own->GetSupport();
  return feeds_->GetAPI().Init(own->GetServer(), own->GetFilter());
}

void FeedsAPIGenerator::Generate(const Context& ctx, runtime::Queue& out) {
  const Context logged = log::WithLogger(ctx, Log());
  worker::Worker worker(interval_, [this, &out](const Context& run_ctx) {
    Run(run_ctx, out);
    // Run logs its own failures, so the worker is always told the job succeeded and sees no error
    // from a bad page.
    return Status{};
  });
  if (auto ended = worker.Run(logged); !ended)
    Log().Error("job failed", {{"error", ended.error()}});
}

void FeedsAPIGenerator::Run(const Context& parent, runtime::Queue& out) {
  Context ctx = metrics::WithInitiator(parent, name_);
  const tracer::Trace trace = tracer::Trace::New(ctx);
  ctx = trace.Set(ctx);
  // Declared after the trace, so it is destroyed first and still has a live trace to finish on
  // every way out of the loop.
  const tracer::DoneOnExit finish(trace);

  while (!ctx.Done()) {
    service::StateCheck check = feeds_->CheckState(ctx);
    if (check.error) return HandleError(ctx, *check.error, std::move(check.state));
    domain::FeedsState state = *std::move(check.state);

    auto page = feeds_->RequestFeeds(ctx, state.From);
    // The state goes along with its cursor unchanged, so recording the error does not move the
    // download.
    if (!page) return HandleError(ctx, page.error(), std::move(state));
    if (page->empty()) {
      Log().Info("no feeds received from api");
      return;
    }

    // Count and last time are taken now because the page is moved into the message below.
    const std::size_t count = page->size();
    // The cursor is the last indicator of the page, whatever the order the platform sends.
    const std::int64_t last = page->back().UpdatedAt;
    // A failed send ends the run before the cursor is touched, so the page is not marked as
    // downloaded.
    if (auto sent =
            message::Send(ctx, runtime::Value::Make(*std::move(page)), out, success_, errors_);
        !sent) {
      Log().Error("failed to save feed indicators", {{"error", sent.error()}});
      return;
    }

    // Both members only feed the progress log; the cursor that decides the next request is the one
    // in the state.
    processed_ += count;
    from_ = last;
    state.From = last;
    // A failed save is logged and the loop goes on; the next pass takes its cursor from
    // CheckState, not from this local copy.
    if (auto saved = feeds_->UpdateState(ctx, state); !saved) {
      Log().Error("failed to update feeds state", {{"error", saved.error()}});
    }
    metrics::Processed(ctx, rest::kFeedsAPILabel, count);
    Log().Info("", {{"stored", processed_},
                    {"from", rest::FormatRFC3339Local(from_, rest::Fraction::Micros)}});
    // Reached only after a page has been handled to the end; the early returns leave the trace to
    // the exit guard.
    trace.Reset();
  }
}

void FeedsAPIGenerator::HandleError(const Context& ctx, const Error& error,
                                    std::optional<domain::FeedsState> state) {
  Log().Error(fmt::format("пожалуйста обратитесь в службу поддержки {}", support_),
              {{"error", error}});
  if (!state) {
    // Reading the state failed. Record the error in the row as it is now, if it can be read by
    // now: saving a fresh record instead would reset the cursor and the catalogue hash, and the
    // next check would drop everything stored.
    auto current = feeds_->GetState(ctx);
    // With the second read failing too, nothing is written and the stored row stays as it was.
    if (!current) {
      Log().Error("failed to update feeds state", {{"error", current.error()}});
      return;
    }
    state = *std::move(current);
  }
  // Only the error text changes; the cursor and the other fields are saved back as they were
  // passed in or just read.
  state->Error = error.message();
  if (auto saved = feeds_->UpdateState(ctx, *state); !saved) {
    Log().Error("failed to update feeds state", {{"error", saved.error()}});
  }
}

std::unique_ptr<FeedsAPIGenerator> NewFeedsAPIGenerator(
    std::shared_ptr<service::FeedsService> feeds) {
  return std::make_unique<FeedsAPIGenerator>(std::move(feeds));
}

void RegisterFeedsAPIGenerator(runtime::Registry& registry, const Dependencies& deps) {
  // The factory captures the dependencies by value, since it can be called after this function has
  // returned and a captured reference might dangle by then.
  registry.RegisterGenerator(std::string(kFeedsAPIGeneratorSourceName),
                             [deps]() -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
                               return NewFeedsAPIGenerator(service::NewFeedsService(
                                   rest::NewFeedsAPI(), deps.feeds, deps.feeds_state));
                             });
}

}  // namespace agent::components
