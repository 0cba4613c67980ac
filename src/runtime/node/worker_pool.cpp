/*
 * Starts its threads in the constructor; each processes values until Receive yields none, and the
 * last one out runs on_drained_.
 */
#include "runtime/node/worker_pool.h"

namespace agent::runtime {

WorkerPool::WorkerPool(std::size_t threads, Queue& input, std::function<void(Payload)> process,
                       std::function<void()> on_drained)
    : process_(std::move(process)), on_drained_(std::move(on_drained)), running_(threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, &input] {
      while (auto value = input.Receive()) process_(std::move(*value));
      // fetch_sub returns the value before the subtraction: three finishing threads see 3, 2 and
      // 1, and the one seeing 1 is last.
      if (running_.fetch_sub(1) == 1) on_drained_();
    });
  }
}

void WorkerPool::Join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace agent::runtime
