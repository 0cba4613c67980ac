/*
 * Writes a value as JSON, an empty one as null.
 */
#include "runtime/value.h"

namespace agent::runtime {

bool Value::AppendJSON(std::string& out) const {
  if (!holder_) {
    out += "null";
    return true;
  }
  return holder_->AppendJSON(out);
}

}  // namespace agent::runtime
