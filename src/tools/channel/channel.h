#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tools/channel/waker.h"

namespace agent {

/// A bounded, blocking, closable FIFO queue shared between threads.
///
/// `Send` blocks while the queue is full, `Receive` while it is empty; `Close` wakes everyone:
/// blocked senders give up, receivers drain what is left and then see the end. Several channels
/// of one type can be waited on together with a context (`SelectReceive`).
template <class T>
class Channel {
 public:
  /// A queue that holds up to `capacity` items; a capacity of 0 is treated as 1, since a
  /// rendezvous queue is never what a caller of this type wants.
  explicit Channel(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  /// Appends `value`, waiting while the queue is full. Returns false, dropping the value, when
  /// the channel is or becomes closed before there is room.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    NotifyWakers(lock);
    return true;
  }

  /// The oldest item, waiting while the queue is empty; nullopt once it is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return PopLocked(lock);
  }

  /// The result of a receive that does not wait.
  struct Polled {
    std::optional<T> value;
    bool closed = false;  // closed and drained: no value will ever come
  };
  Polled TryReceive() {
    std::unique_lock lock(mu_);
    auto value = PopLocked(lock);
    return Polled{std::move(value), !value.has_value() && closed_};
  }

  /// Closes the channel; idempotent. Items already queued can still be received.
  void Close() {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
    NotifyWakers(lock);
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

  /// Registers a waker notified whenever an item arrives or the channel closes (used by
  /// SelectReceive); remove it before it is destroyed.
  void AddWaker(const std::shared_ptr<channel::Waker>& waker) {
    std::lock_guard lock(mu_);
    wakers_.push_back(waker);
  }
  void RemoveWaker(const std::shared_ptr<channel::Waker>& waker) {
    std::lock_guard lock(mu_);
    std::erase(wakers_, waker);
  }

 private:
  std::optional<T> PopLocked(std::unique_lock<std::mutex>& /*held*/) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  void NotifyWakers(std::unique_lock<std::mutex>& /*held*/) {
    for (const auto& waker : wakers_) waker->Notify();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
  std::vector<std::shared_ptr<channel::Waker>> wakers_;
};

}  // namespace agent
