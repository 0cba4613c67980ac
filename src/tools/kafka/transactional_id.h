#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace agent::kafka {

/// One producer's hold on a transactional id within this process. Two producers with one id
/// fence each other, each new transaction of one failing the other's, batch after batch; so an id
/// serves one producer at a time, and is free again when its hold goes.
class TransactionalIdHold {
 public:
  /// Takes `id`, or fails when another producer of this process holds it.
  static Result<TransactionalIdHold> Take(const std::string& id);

  TransactionalIdHold(TransactionalIdHold&& other) noexcept : id_(std::move(other.id_)) {
    other.id_.reset();
  }
  TransactionalIdHold& operator=(TransactionalIdHold&&) = delete;
  TransactionalIdHold(const TransactionalIdHold&) = delete;
  TransactionalIdHold& operator=(const TransactionalIdHold&) = delete;
  ~TransactionalIdHold();

 private:
  explicit TransactionalIdHold(std::string id) : id_(std::move(id)) {}

  std::optional<std::string> id_;
};

}  // namespace agent::kafka
