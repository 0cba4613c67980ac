#pragma once

#include "base/context.h"
#include "base/error.h"
#include "config/node.h"
#include "runtime/acknowledgeable.h"
#include "runtime/payload.h"
#include "tools/log/logger.h"

namespace agent::runtime {

/// The logging capability every component offers: the runtime hands over the node's logger
/// before Init, and the component logs only through it.
class Loggable {
 public:
  virtual ~Loggable() = default;
  void SetLogger(log::Logger logger) { logger_ = std::move(logger); }
  const log::Logger& Log() const { return logger_; }

 private:
  log::Logger logger_;
};

/// Produces values. Each configured node has its own instance.
class GeneratorComponent : public Loggable {
 public:
  /// Reads the node's configuration record; an error fails the runtime's creation.
  virtual Status Init(const config::GeneratorCfg& config) = 0;
  /// Called exactly once, in a thread of its own; returns when `ctx` ends. The runtime closes
  /// `out` after it returns.
  virtual void Generate(const Context& ctx, Queue& out) = 0;
};

/// Filters or reshapes values. With `threads` above 1, Transform is called concurrently.
class TransformComponent : public Loggable {
 public:
  virtual Status Init(const config::TransformCfg& config) = 0;
  /// The value to pass on: for an envelope, its UpdateData with the changed batch; an error
  /// value or an absent value passes nothing on.
  virtual Payload Transform(Payload value) = 0;
};

/// Delivers values, and acknowledges the envelopes it receives. With `threads` above 1, Sink is
/// called concurrently.
///
/// The contract of a sink at the end of an acknowledging pipeline: every envelope it is given
/// gets exactly one answer, success or failure, on every path, errors and exceptions included;
/// its generator waits for that answer before it moves its cursor. The agent's sinks take each
/// batch with message::Accept (message/delivery.h), whose move-only handle answers a failure by
/// itself when a path forgets to, and refuses a second answer. The runtime never answers for a
/// sink: a value Sink fails on is only logged.
class SinkComponent : public Loggable {
 public:
  virtual Status Init(const config::SinkCfg& config) = 0;
  /// Delivers one value. An error is logged by the runtime ("sink failed"); the envelope must
  /// have been answered already.
  virtual Status Sink(Payload value) = 0;
  /// A sink may refuse values of a type it does not handle before Sink is called.
  virtual bool IsValidType(const Payload& /*value*/) const { return true; }

  /// The context the sink's outgoing work derives from (requests and their retry waits,
  /// produces, transactions): the runtime ends it at a stop, a grace before the stop must be
  /// over (base/stop_grace.h), so that a remote that never answers cannot hold the stop. Values
  /// already queued still come after that; their work fails at once. Handed over before Init;
  /// until then a context that never ends.
  void SetStopContext(Context ctx) { stop_ctx_ = std::move(ctx); }
  const Context& StopContext() const { return stop_ctx_; }

 private:
  Context stop_ctx_;
};

}  // namespace agent::runtime
