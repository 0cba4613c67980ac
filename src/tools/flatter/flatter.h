#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

// Spreads a nested record value into one flat map keyed by the paths to its leaves, so that
// nested parts of an indicator can become CSV columns or flat Kafka fields.
namespace agent::flatter {

/// How Flatten walks a value. Record values have no absent container distinct from null, and
/// null is never stored, so there is nothing to choose about absent values.
struct FlattenOptions {
  /// Leave out zero leaves (false, 0, "") and empty maps and lists instead of storing them.
  bool skipZero = false;
  /// Placed between a path and the next key part; empty joins the parts directly.
  std::string delimiter = ".";
};

/// Flattens `value` under the key path `prefix`.
///
/// Map entries extend the path with their key (entries whose key is empty are dropped with
/// their subtree), list elements with their decimal index; every other value is a leaf, stored
/// under its path with its kind kept. An empty map or list is stored whole, unless skipZero.
/// Null stores nothing. When two paths collide the later one in walking order wins.
///
/// Returns null when nothing was stored; the stored value itself when it was stored under the
/// empty path (an empty `prefix` and a leaf `value`); otherwise the map of paths to leaves.
json::Value Flatten(const json::Value& value, std::string_view prefix,
                    const FlattenOptions& options = {});

}  // namespace agent::flatter
