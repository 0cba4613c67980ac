/*
 * Makes random UUID text with libuuid, dropping the closing NUL from its 37-byte buffer.
 */
#include "tools/message/id.h"

#include <uuid/uuid.h>

namespace agent::message {

std::string NewID() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace agent::message
