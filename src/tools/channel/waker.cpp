/*
 * Latches notifications in a flag under the mutex; several before one wait collapse into one
 * wake-up.
 */
#include "tools/channel/waker.h"

namespace agent::channel {

void Waker::Notify() {
  {
    std::lock_guard lock(mu_);
    signaled_ = true;
  }
  cv_.notify_all();
}

void Waker::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return signaled_; });
  signaled_ = false;
}

}  // namespace agent::channel
