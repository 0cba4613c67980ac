#pragma once

#include <cstdint>
#include <string>

#include "tools/rfc3339/rfc3339.h"

// The former spelling of the RFC 3339 formatter, still included by the end-to-end download
// test; code includes tools/rfc3339/rfc3339.h instead.
namespace agent::rest {

using rfc3339::Fraction;

inline std::string FormatRFC3339(std::int64_t micros, int offset_seconds, Fraction fraction) {
  return rfc3339::Format(micros, offset_seconds, fraction);
}

}  // namespace agent::rest
