/*
 * Renders a payload as JSON, writing the absent value as null.
 */
#include "runtime/payload.h"

namespace agent::runtime {

bool Payload::AppendJSON(std::string& out) const {
  if (!holder_) {
    out += "null";
    return true;
  }
  return holder_->AppendJSON(out);
}

}  // namespace agent::runtime
