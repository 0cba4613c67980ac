/*
 * Measures a unit of work and the operations opened inside it and reports both in one debug line.
 * Trace and Event are handles onto shared states, so the copy Set stores in a context and the
 * caller's own copy act on the same trace. Opening an event appends its state to the trace's list
 * under the trace's lock, while finishing one touches only an atomic in the event. Once Done has
 * run, later events are handed out but not recorded, and Reset no longer revives the trace.
 */
#include "tools/tracer/tracer.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "tools/tracer/duration.h"
#include "tools/tracer/operation_name.h"

namespace agent::tracer {

struct Event::State {
  // The smallest tick count marks an unfinished event, so a clock reading of zero remains a valid
  // finish time.
  static constexpr Clock::rep kOpen = std::numeric_limits<Clock::rep>::min();

  std::string name;
  Clock::time_point start = Clock::now();
  std::atomic<Clock::rep> finish = kOpen;  // ticks of Clock, kOpen until Done
};

struct Trace::State {
  std::mutex mu;
  std::string name;
  log::Logger log;
  Clock::time_point start = Clock::now();
  std::vector<std::shared_ptr<Event::State>> events;
  bool done = false;
};

namespace {

/// The context value under which the trace travels.
struct key {
  Trace trace;
};

/// Writes the line of a live trace and marks it done; the caller holds the trace's lock.
void WriteLine(Trace::State& state) {
  // One reading closes the trace and its open events together: an event opened 2 ms after the
  // start and still open at 10 ms shows 8 ms beside the trace's 10 ms.
  const Clock::time_point now = Clock::now();
  if (state.log.Enabled(log::Level::Debug)) {
    log::Fields fields;
    fields.reserve(state.events.size() + 1);
    fields.emplace_back(state.name, FormatDuration(now - state.start));
    for (const auto& event : state.events) {
      const Clock::rep finish = event->finish.load();
      const Clock::time_point end =
          finish == Event::State::kOpen ? now : Clock::time_point(Clock::duration(finish));
      fields.emplace_back(event->name, FormatDuration(end - event->start));
    }
    state.log.Debug("", fields);
  }
  // Set even when debug logging is off, so the trace ends the same way at every log level.
  state.done = true;
}

}  // namespace

void Event::Done() const {
  if (!state_) return;
  Clock::rep open = State::kOpen;
  // The exchange succeeds only while the value is still kOpen, so of several calls, even
  // concurrent ones, the first fixes the finish time.
  state_->finish.compare_exchange_strong(open, Clock::now().time_since_epoch().count());
}

Trace Trace::New(const Context& ctx, std::source_location location) {
  return Named(ctx, OperationName(location));
}

Trace Trace::Named(const Context& ctx, std::string name) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->log = log::FromContext(ctx);
  return Trace(std::move(state));
}

Context Trace::Set(const Context& ctx) const {
  return ctx.WithValue(std::make_shared<const key>(key{*this}));
}

tracer::Event Trace::Event(std::source_location location) const {
  return NamedEvent(OperationName(location));
}

tracer::Event Trace::NamedEvent(std::string name) const {
  auto event = std::make_shared<Event::State>();
  event->name = std::move(name);
  if (state_) {
    std::lock_guard lock(state_->mu);
    if (!state_->done) state_->events.push_back(event);
  }
  return tracer::Event(std::move(event));
}

void Trace::Done() const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  if (!state_->done) WriteLine(*state_);
}

void Trace::Reset() const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  if (state_->done) return;
  // This leaves the trace marked done; the lock is held until the flag is cleared below, so no
  // other thread sees a finished trace in between.
  WriteLine(*state_);
  state_->start = Clock::now();
  state_->events.clear();
  state_->done = false;
}

void Trace::SetLogger(log::Logger logger) const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->log = std::move(logger);
}

bool Trace::IsDone() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Trace FromContext(const Context& ctx) {
  auto value = ctx.Value<key>();
  return value ? value->trace : Trace();
}

ScopedEvent::ScopedEvent(const Context& ctx, std::source_location location) {
  // Naming the operation parses a signature; skip it when there is nothing to record.
  const Trace trace = FromContext(ctx);
  // The trace may finish between this check and the call; NamedEvent tests again under the lock,
  // so the check only saves work.
  if (trace && !trace.IsDone()) event_ = trace.NamedEvent(OperationName(location));
}

ScopedEvent::ScopedEvent(const Context& ctx, std::string name)
    : event_(FromContext(ctx).NamedEvent(std::move(name))) {}

}  // namespace agent::tracer
