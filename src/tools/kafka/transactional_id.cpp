/*
 * Keeps one process-wide set of the transactional ids in use: taking a hold inserts its id under
 * the set's lock, and destroying the hold erases it.
 */
#include "tools/kafka/transactional_id.h"

#include <mutex>
#include <set>

namespace agent::kafka {
namespace {

struct HeldIds {
  std::mutex mu;
  std::set<std::string, std::less<>> ids;
};

HeldIds& Held() {
  static HeldIds held;
  return held;
}

}  // namespace

Result<TransactionalIdHold> TransactionalIdHold::Take(const std::string& id) {
  HeldIds& held = Held();
  std::lock_guard lock(held.mu);
  if (!held.ids.insert(id).second) {
    return Err(Errorf(
        "kafka transactional id \"{}\" is already used by another producer of this agent: each "
        "producer needs an id of its own",
        id));
  }
  return TransactionalIdHold(id);
}

TransactionalIdHold::~TransactionalIdHold() {
  // A moved-from hold has no id, so the id stays taken until its new owner goes.
  if (!id_) return;
  HeldIds& held = Held();
  std::lock_guard lock(held.mu);
  held.ids.erase(*id_);
}

}  // namespace agent::kafka
