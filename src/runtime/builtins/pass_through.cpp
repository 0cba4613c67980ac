#include "runtime/builtins/pass_through.h"

namespace agent::runtime {

Value PassThroughTransform::Transform(Value value) {
  if (const auto* envelope = value.AsAcknowledgeable())
    return envelope->UpdateData(envelope->Data());
  return value;
}

}  // namespace agent::runtime
