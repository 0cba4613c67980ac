#pragma once

#include "base/context.h"
#include "base/error.h"
#include "config/node.h"
#include "runtime/acknowledgeable.h"
#include "runtime/value.h"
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
  virtual Status Init(const config::GeneratorNode& config) = 0;
  /// Called exactly once, in a thread of its own; returns when `ctx` ends. The runtime closes
  /// `out` after it returns.
  virtual void Generate(const Context& ctx, Queue& out) = 0;
};

/// Filters or reshapes values. With `threads` above 1, Transform is called concurrently.
class TransformComponent : public Loggable {
 public:
  virtual Status Init(const config::TransformNode& config) = 0;
  /// The value to pass on: for an envelope, its UpdateData with the changed batch; an error
  /// value or an absent value passes nothing on.
  virtual Value Transform(Value value) = 0;
};

/// Delivers values, and acknowledges the envelopes it receives. With `threads` above 1, Sink is
/// called concurrently.
class SinkComponent : public Loggable {
 public:
  virtual Status Init(const config::SinkNode& config) = 0;
  virtual Status Sink(Value value) = 0;
  /// A sink may refuse values of a type it does not handle before Sink is called.
  virtual bool IsValidType(const Value& /*value*/) const { return true; }
};

}  // namespace agent::runtime
