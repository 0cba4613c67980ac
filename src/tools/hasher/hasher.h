#pragma once

#include <cstdint>

#include "json/value.h"

// Structural 64-bit hashes of record trees, stable across runs and builds of one version.
namespace agent::hasher {

/// The hash of `value`, in which the order of list elements does not count (lists are compared
/// as multisets) and map entries count by key, not by position. Kinds are told apart: the text
/// "1" and the number 1 hash differently. Equal trees always hash equal.
std::uint64_t Hash(const json::Value& value);

}  // namespace agent::hasher
