/*
 * Downloads domains in pages on a schedule and feeds them to the pipeline, keeping its position in
 * a stored state. Init must come first, as it sets the interval and prepares the API client that
 * the runs use. Generate then hands Run to a worker, and each run repeats the same cycle: read the
 * state, request the page after its cursor, send it, save the new cursor. A run ends on an empty
 * page, a failed read, request or send, or a finished context.
 */
#include "components/generators/domains_api_generator.h"

#include <fmt/format.h>

#include "domain/errors.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"
#include "tools/worker/worker.h"
#include "transport/rest/rfc3339.h"

namespace agent::components {

DomainsAPIGenerator::DomainsAPIGenerator(std::shared_ptr<service::DomainsService> domains)
    : domains_(std::move(domains)) {}

Status DomainsAPIGenerator::Init(const config::GeneratorNode& config) {
  const auto* own = dynamic_cast<const config::DomainsAPIGenerator*>(&config);
  if (own == nullptr) {
    return Err(domain::ErrTypeAssert(config::DomainsAPIGenerator().TypeName(), config.TypeName()));
  }
  name_ = own->name;
  interval_ = own->GetSchedule().interval.ToNanoseconds();
  support_ = own->GetSupport();
  return domains_->GetAPI().Init(own->GetServer(), own->GetPagination());
}

void DomainsAPIGenerator::Generate(const Context& ctx, runtime::Queue& out) {
  const Context logged = log::WithLogger(ctx, Log());
  // The job reports success whatever happened inside Run, which logs its own failures, so a failed
  // download does not reach the worker as an error.
  worker::Worker worker(interval_, [this, &out](const Context& run_ctx) {
    Run(run_ctx, out);
    return Status{};
  });
  if (auto ended = worker.Run(logged); !ended)
    Log().Error("job failed", {{"error", ended.error()}});
}

void DomainsAPIGenerator::Run(const Context& parent, runtime::Queue& out) {
  Context ctx = metrics::WithInitiator(parent, name_);
  const tracer::Trace trace = tracer::Trace::New(ctx);
  ctx = trace.Set(ctx);
  const tracer::DoneOnExit finish(trace);

  while (!ctx.Done()) {
    // Read again for every page, so the stored cursor, not from_, decides where the next request
    // starts.
    auto state = domains_->GetState(ctx);
    if (!state) return HandleError(ctx, state.error(), std::nullopt);

    auto page = domains_->RequestDomains(ctx, state->From);
    // The state already read goes along, so the error is recorded beside the unchanged cursor
    // without a second read.
    if (!page) return HandleError(ctx, page.error(), *std::move(state));
    if (page->empty()) {
      Log().Info("no domains received from api");
      return;
    }

    const std::size_t count = page->size();
    // Count and cursor are taken before the page is moved into the message. The last item's time
    // becomes the cursor: a page ending at 1700 makes the next request start from 1700.
    const auto last = static_cast<std::int64_t>(page->back().UpdatedAt);
    if (auto sent =
            message::Send(ctx, runtime::Value::Make(*std::move(page)), out, success_, errors_);
        !sent) {
      // Returning before the cursor is touched leaves the stored one in place, so a later run asks
      // for this page again.
      Log().Error("failed to send domains", {{"error", sent.error()}});
      return;
    }

    processed_ += count;
    from_ = last;
    state->From = last;
    // A failed save does not end the run; the next pass goes on from whatever cursor the state
    // then holds.
    if (auto saved = domains_->UpdateState(ctx, *state); !saved) {
      Log().Error("failed to update domains state", {{"error", saved.error()}});
    }
    metrics::Processed(ctx, rest::kDomainsAPILabel, count);
    Log().Info("", {{"processed", processed_},
                    {"from", rest::FormatRFC3339Local(from_, rest::Fraction::Micros)}});
    trace.Reset();
  }
}

void DomainsAPIGenerator::HandleError(const Context& ctx, const Error& error,
                                      std::optional<domain::DomainsState> state) {
  Log().Error(fmt::format("пожалуйста обратитесь в службу поддержки {}", support_),
              {{"error", error}});
  if (!state) {
    // Reading the state failed: record the error in the row as it is now, if it can be read by
    // now, rather than saving a fresh record that would reset the cursor to 0.
    auto current = domains_->GetState(ctx);
    if (!current) {
      Log().Error("failed to update domains state", {{"error", current.error()}});
      return;
    }
    state = *std::move(current);
  }
  state->Error = error.message();
  if (auto saved = domains_->UpdateState(ctx, *state); !saved) {
    Log().Error("failed to update domains state", {{"error", saved.error()}});
  }
}

std::unique_ptr<DomainsAPIGenerator> NewDomainsAPIGenerator(
    std::shared_ptr<service::DomainsService> domains) {
  return std::make_unique<DomainsAPIGenerator>(std::move(domains));
}

void RegisterDomainsAPIGenerator(runtime::Registry& registry, const Dependencies& deps) {
  // The factory keeps its own copy of the dependencies, so it can run after the caller's are gone.
  registry.RegisterGenerator(std::string(kDomainsAPIGeneratorSourceName),
                             [deps]() -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
                               return NewDomainsAPIGenerator(service::NewDomainsService(
                                   rest::NewDomainsAPI(), deps.domains_state));
                             });
}

}  // namespace agent::components
