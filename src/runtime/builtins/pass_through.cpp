/*
 * Passes values on with their data unchanged; an envelope goes through UpdateData with its own
 * data.
 */
#include "runtime/builtins/pass_through.h"

namespace agent::runtime {

Payload PassThroughTransform::Transform(Payload value) {
  if (const auto* envelope = value.AsAcknowledgeable())
    return envelope->UpdateData(envelope->Data());
  return value;
}

}  // namespace agent::runtime
