#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace agent {

/// "context canceled": the error of a context whose cancel function was called.
const Error& ErrCanceled();
/// "context deadline exceeded": the error of a context whose deadline passed.
const Error& ErrDeadlineExceeded();

/// Cancellation, deadline and request-scoped values, passed down every call that may block.
///
/// A Context is a cheap handle that is safe to share between threads. Deriving a child never
/// changes the parent; cancelling a parent cancels all its children.
class Context {
 public:
  /// The background context: never cancelled, no deadline, no values.
  Context();

  /// True once cancelled or past the deadline.
  bool Done() const;
  /// ErrCanceled or ErrDeadlineExceeded once done; nothing while live.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  /// Blocks until the context is done or `until` passes; returns Done().
  bool WaitUntil(Clock::time_point until) const;
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    return WaitUntil(SaturatingAdd(Clock::now(), d));
  }
  /// Blocks until the context is done.
  void Wait() const;

  /// A registration of a callback that runs once when the context ends. Destroying the
  /// registration before that removes the callback; after destruction the callback never runs.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    struct State;

   private:
    friend class Context;
    std::shared_ptr<State> state_;
  };
  /// Runs `callback` when the context ends (at once, on this thread, if it already has). The
  /// callback must not block; it typically wakes a condition variable.
  [[nodiscard]] Subscription OnDone(std::function<void()> callback) const;

  /// A child carrying `value`, found by `Value<T>()` on it and its descendants.
  template <class T>
  Context WithValue(std::shared_ptr<const T> value) const {
    return WithValueImpl(typeid(T), std::move(value));
  }
  /// The nearest value of type T, or nullptr.
  template <class T>
  std::shared_ptr<const T> Value() const {
    return std::static_pointer_cast<const T>(ValueImpl(typeid(T)));
  }

  struct State;

 private:
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context WithValueImpl(std::type_index key, std::shared_ptr<const void> value) const;
  std::shared_ptr<const void> ValueImpl(std::type_index key) const;

  std::shared_ptr<State> state_;
};

/// Cancels its context; safe to call many times and from any thread.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
/// A child that ends at `deadline` (or earlier, with its parent).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
template <class Rep, class Period>
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::duration<Rep, Period> timeout) {
  return WithDeadline(parent, SaturatingAdd(Clock::now(), timeout));
}

}  // namespace agent
