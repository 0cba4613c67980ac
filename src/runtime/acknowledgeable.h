#pragma once

#include <memory>
#include <string>

#include "runtime/payload.h"
#include "tools/channel/channel.h"

namespace agent::runtime {

/// The queues that values travel on between nodes, and on which acknowledgements come back.
using Queue = Channel<Payload>;

/// A value that carries its own acknowledgement queues (the envelope of a batch). The runtime
/// forwards such a value by re-wrapping its payload with UpdateData at every hop, so the sink at
/// the end of the path answers on the queues of the generator that sent it.
class Acknowledgeable {
 public:
  virtual ~Acknowledgeable() = default;

  /// A random UUID version 4 in its 36-character text form.
  virtual const std::string& ID() const = 0;
  /// The payload.
  virtual const Payload& Data() const = 0;
  /// Where a successful delivery is announced.
  virtual const std::shared_ptr<Queue>& Success() const = 0;
  /// Where a failed delivery is announced.
  virtual const std::shared_ptr<Queue>& Error() const = 0;
  /// A new value of the same kind with `data` as payload, a fresh ID and the same two queues.
  virtual Payload UpdateData(Payload data) const = 0;
  /// The answer to put on one of its own queues: `data` as payload, the same ID and no queues.
  /// An answer is never answered again, and one that held the queue it waits in would keep
  /// both alive for good when nobody takes it.
  virtual Payload Answer(Payload data) const = 0;
};

}  // namespace agent::runtime
