#pragma once

#include <map>
#include <string>
#include <vector>

#include "json/value.h"

namespace agent::service {

/// The context CyberTrace gets with an indicator: for each column in order, the record's value
/// under that key as plain text. A column ending in "*" takes every key that begins with the rest
/// of it ("feeds.*" takes "feeds.0" but not "feeds_count"; "*" alone takes every key), each under
/// its own key. Absent keys, nulls and empty texts are left out; a later column that yields a key
/// again replaces its text.
std::map<std::string, std::string> IndicatorContext(const json::Value& record,
                                                    const std::vector<std::string>& columns);

}  // namespace agent::service
