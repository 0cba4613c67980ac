#pragma once

#include <condition_variable>
#include <mutex>

namespace agent::channel {

/// A one-bit wake-up signal shared between a waiting thread and the channels it waits on. A
/// signal given before the wait is kept, so a wake-up between "nothing ready" and "wait" is never
/// lost.
class Waker {
 public:
  void Notify();
  /// Blocks until notified, then clears the signal.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

}  // namespace agent::channel
