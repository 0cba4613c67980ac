#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/acknowledgeable.h"

namespace agent::runtime {

/// Up to `threads` values of one input processed at once, each by `process`; `on_drained` runs
/// once, on the last thread to finish, after the input is closed and every value is processed.
class WorkerPool {
 public:
  WorkerPool(std::size_t threads, Queue& input, std::function<void(Payload)> process,
             std::function<void()> on_drained);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Waits for every thread; called at most once.
  void Join();

 private:
  std::function<void(Payload)> process_;
  std::function<void()> on_drained_;
  std::atomic<std::size_t> running_ = 0;
  std::vector<std::jthread> threads_;  // last: started after everything they use exists
};

}  // namespace agent::runtime
