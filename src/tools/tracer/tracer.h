#pragma once

#include <memory>
#include <source_location>
#include <string>

#include "base/context.h"
#include "tools/log/logger.h"

// Timing of one unit of work of a pipeline component and of the remote and database operations
// made inside it, written as one debug line when the unit ends.
namespace agent::tracer {

/// One timed operation inside a trace. A default-constructed event is absent: Done does nothing.
class Event {
 public:
  Event() = default;

  /// Marks the operation finished; later calls change nothing.
  void Done() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  friend class Trace;
  explicit Event(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

/// A unit of work: its own duration and the events opened on it, logged once by Done. Copies
/// share one trace. A default-constructed trace is absent: every operation on it does nothing.
///
/// A trace is meant for the task that created it and the calls it makes in turn; it is
/// nevertheless safe to touch from several threads.
class Trace {
 public:
  Trace() = default;

  /// A trace named after the calling function, logging to the context's logger (a silent one
  /// when there is none). It is not put into the context: see Set.
  static Trace New(const Context& ctx,
                   std::source_location location = std::source_location::current());
  /// The same with an explicit operation name.
  static Trace Named(const Context& ctx, std::string name);

  /// A child context carrying this trace.
  Context Set(const Context& ctx) const;

  /// Opens an event named after the calling function. The event is recorded only while the trace
  /// is present and not done, but is returned in every case.
  tracer::Event Event(std::source_location location = std::source_location::current()) const;
  tracer::Event NamedEvent(std::string name) const;

  /// Writes the trace's line at debug level, once: a field named after the trace with the time
  /// since start, then one field per event in opening order with its duration (an event still
  /// open counts until now).
  void Done() const;
  /// Writes the line of a live trace, then starts over with no events.
  void Reset() const;
  void SetLogger(log::Logger logger) const;

  bool IsDone() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  explicit Trace(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

/// The trace carried by `ctx`, or an absent one.
Trace FromContext(const Context& ctx);

/// An event on the context's live trace, finished when the scope ends on any path; records
/// nothing when the context carries no trace or a finished one.
class [[nodiscard]] ScopedEvent {
 public:
  explicit ScopedEvent(const Context& ctx,
                       std::source_location location = std::source_location::current());
  ScopedEvent(const Context& ctx, std::string name);
  ~ScopedEvent() { event_.Done(); }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;

 private:
  tracer::Event event_;
};

/// Calls Done on a trace when the scope ends on any path.
class [[nodiscard]] DoneOnExit {
 public:
  explicit DoneOnExit(Trace trace) : trace_(std::move(trace)) {}
  ~DoneOnExit() { trace_.Done(); }
  DoneOnExit(const DoneOnExit&) = delete;
  DoneOnExit& operator=(const DoneOnExit&) = delete;

 private:
  Trace trace_;
};

}  // namespace agent::tracer
