#include "tools/hasher/hasher.h"

// The state type is public only with static linking on; a state on the stack needs no allocation.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace agent::hasher {
namespace {

/// Kind tags hashed in front of every node, so that values of different kinds never coincide.
enum class Tag : std::uint8_t { Null = 1, False, True, Number, Text, List, Map };

/// Feeds a node's parts into one xxHash3 state.
class NodeHash {
 public:
  explicit NodeHash(Tag tag) {
    XXH3_64bits_reset(&state_);
    const auto byte = static_cast<std::uint8_t>(tag);
    XXH3_64bits_update(&state_, &byte, sizeof byte);
  }

  void Add(std::uint64_t word) { XXH3_64bits_update(&state_, &word, sizeof word); }
  /// A text with its length in front, so that adjacent texts cannot run into each other.
  void Add(std::string_view text) {
    Add(static_cast<std::uint64_t>(text.size()));
    XXH3_64bits_update(&state_, text.data(), text.size());
  }
  std::uint64_t Digest() const { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_{};
};

std::uint64_t HashNumber(double number) {
  if (number == 0) number = 0;  // -0 and 0 are one number
  NodeHash node(Tag::Number);
  node.Add(std::bit_cast<std::uint64_t>(number));
  return node.Digest();
}

std::uint64_t HashText(std::string_view text) {
  NodeHash node(Tag::Text);
  node.Add(text);
  return node.Digest();
}

std::uint64_t HashList(const json::List& list) {
  // Element hashes in sorted order: the list hashes as the multiset of its elements.
  std::vector<std::uint64_t> elements;
  elements.reserve(list.size());
  for (const json::Value& element : list) elements.push_back(Hash(element));
  std::sort(elements.begin(), elements.end());
  NodeHash node(Tag::List);
  node.Add(static_cast<std::uint64_t>(elements.size()));
  for (const std::uint64_t element : elements) node.Add(element);
  return node.Digest();
}

std::uint64_t HashMap(const json::Map& map) {
  // Children first, so that no hash state stays on the stack while the recursion descends.
  std::vector<std::uint64_t> values;
  values.reserve(map.size());
  for (const auto& entry : map) values.push_back(Hash(entry.value));
  // Entries are kept sorted by key, so iteration order is already canonical.
  NodeHash node(Tag::Map);
  node.Add(static_cast<std::uint64_t>(map.size()));
  auto value = values.begin();
  for (const auto& entry : map) {
    node.Add(entry.key);
    node.Add(*value++);
  }
  return node.Digest();
}

}  // namespace

std::uint64_t Hash(const json::Value& value) {
  if (value.IsNull()) return NodeHash(Tag::Null).Digest();
  if (const bool* b = value.AsBool()) return NodeHash(*b ? Tag::True : Tag::False).Digest();
  if (const double* number = value.AsNumber()) return HashNumber(*number);
  if (const std::string* text = value.AsString()) return HashText(*text);
  if (const json::List* list = value.AsList()) return HashList(*list);
  return HashMap(*value.AsMap());
}

}  // namespace agent::hasher
