#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "runtime/acknowledgeable.h"

namespace agent::runtime {

/// The inputs of a transform or sink node as one stream. One input is used as it is; several
/// are drained by one thread each into a queue whose capacity is the sum of theirs, closed once
/// all of them are closed and drained.
class MergedInput {
 public:
  explicit MergedInput(const std::vector<std::shared_ptr<Queue>>& inputs);
  MergedInput(const MergedInput&) = delete;
  MergedInput& operator=(const MergedInput&) = delete;

  Queue& Stream() { return *stream_; }

 private:
  std::shared_ptr<Queue> stream_;
  std::vector<std::jthread> drains_;
};

}  // namespace agent::runtime
