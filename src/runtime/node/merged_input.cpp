/*
 * Funnels several queues into one, with a thread per input; a single input is handed through
 * without either.
 */
#include "runtime/node/merged_input.h"

#include <atomic>

namespace agent::runtime {

namespace {

std::size_t TotalCapacity(const std::vector<std::shared_ptr<Queue>>& inputs) {
  std::size_t total = 0;
  for (const auto& input : inputs) total += input->Capacity();
  return total;
}

}  // namespace

MergedInput::MergedInput(const std::vector<std::shared_ptr<Queue>>& inputs) {
  if (inputs.size() == 1) {
    stream_ = inputs.front();
    return;
  }
  stream_ = std::make_shared<Queue>(TotalCapacity(inputs));
  auto open = std::make_shared<std::atomic<std::size_t>>(inputs.size());
  for (const auto& input : inputs) {
    drains_.emplace_back([input, open, stream = stream_] {
      while (auto value = input->Receive()) stream->Send(std::move(*value));
      // fetch_sub returns the count before the decrement: with 3 inputs the drains see 3, 2 and 1,
      // and the last to finish, seeing 1, closes the stream.
      if (open->fetch_sub(1) == 1) stream->Close();
    });
  }
}

}  // namespace agent::runtime
