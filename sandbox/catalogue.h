#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/value.h"

namespace agent::sandbox {

/// A feed as indicators name it.
struct FeedRef {
  std::string id;
  std::string name;
};

/// The feed catalogue served as the feeds tree: generated from the seed, replaceable at run time.
class Catalogue {
 public:
  explicit Catalogue(std::uint64_t seed);

  const json::Value& tree() const { return tree_; }
  /// Replaces the tree; it must be an object whose "feeds" (if present) is a list of feed objects
  /// with text "id" and "name" and optional "parent_id", "description" and child "feeds".
  Status Replace(json::Value tree);
  /// The feeds of the generated tree. Indicators keep naming them after the tree is replaced,
  /// as a platform's stored indicators would.
  const std::vector<FeedRef>& generated_feeds() const { return generated_; }

 private:
  json::Value tree_;
  std::vector<FeedRef> generated_;
};

}  // namespace agent::sandbox
