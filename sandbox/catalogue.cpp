/*
 * Builds a tree of threat feeds from a fixed table and a seed, and accepts a replacement tree
 * after checking its shape. The constructor nests the table's entries by recursion and also
 * records each of them in a flat list. Replace swaps only the tree, and only once the whole input
 * has passed CheckFeeds.
 */
#include "sandbox/catalogue.h"

#include <string_view>

#include "sandbox/synthetic.h"

namespace agent::sandbox {
namespace {

constexpr std::uint64_t kFeedSalt = 0xFEED;

struct FeedSpec {
  std::string_view name;
  std::string_view description;
  int parent;  // index of the parent in kFeeds, or -1
};

// Parents are given by position, so inserting or reordering rows means updating the parent
// numbers, and it also changes the ids, which are derived from the index.
constexpr FeedSpec kFeeds[] = {
    {"Threat Data", "Indicators seen in active campaigns", -1},
    {"Malicious URL", "URLs hosting malware or exploits", 0},
    {"Phishing URL", "URLs of credential phishing pages", 0},
    {"Botnet C&C", "Command and control servers of botnets", 0},
    {"IP Reputation", "Addresses with a history of abuse", 0},
    {"File Data", "Hashes of malicious files", -1},
    {"Malicious Hash", "Hashes of malware samples", 5},
    {"Mobile Malicious Hash", "Hashes of mobile malware samples", 5},
    {"APT IoC", "Indicators of targeted attacks", -1},
};

// Ids are computed again wherever they are needed instead of being looked up. The tree, the
// parent_id links and the flat list agree because they pass the same seed and index.
std::string FeedId(std::uint64_t seed, std::size_t index) {
  std::string id;
  AppendUuid(id, MakeUuid(seed, static_cast<std::uint32_t>(index), kFeedSalt));
  return id;
}

// Recursion ends because the table has no parent cycles. For index 5 it nests rows 6 and 7 under
// "feeds"; a row without children gets no "feeds" key.
json::Value FeedObject(std::uint64_t seed, std::size_t index) {
  const FeedSpec& spec = kFeeds[index];
  json::Map feed{
      {"id", FeedId(seed, index)}, {"name", spec.name}, {"description", spec.description}};
  if (spec.parent >= 0) feed.Set("parent_id", FeedId(seed, static_cast<std::size_t>(spec.parent)));
  json::List children;
  for (std::size_t i = 0; i < std::size(kFeeds); ++i) {
    if (kFeeds[i].parent == static_cast<int>(index)) children.push_back(FeedObject(seed, i));
  }
  if (!children.empty()) feed.Set("feeds", std::move(children));
  return feed;
}

Status CheckFeeds(const json::Value& feeds, int depth) {
  // Bounds the recursion on supplied input: the top list is depth 0, so 33 levels pass and a 34th
  // is refused.
  if (depth > 32) return Err("feeds nested too deeply");
  const json::List* list = feeds.AsList();
  if (list == nullptr) return Err("\"feeds\" must be a list");
  for (const json::Value& feed : *list) {
    if (!feed.IsMap()) return Err("a feed must be an object");
    for (std::string_view key : {"id", "name"}) {
      const json::Value* v = feed.Find(key);
      if (v == nullptr || !v->IsString()) return Err(Errorf("a feed needs a text \"{}\"", key));
    }
    for (std::string_view key : {"parent_id", "description"}) {
      const json::Value* v = feed.Find(key);
      // Optional keys may be absent or null, whereas "id" and "name" must be present as text.
      if (v != nullptr && !v->IsString() && !v->IsNull()) {
        return Err(Errorf("a feed's \"{}\" must be text", key));
      }
    }
    if (const json::Value* children = feed.Find("feeds"); children && !children->IsNull()) {
      AGENT_TRY(CheckFeeds(*children, depth + 1));
    }
  }
  return {};
}

}  // namespace

Catalogue::Catalogue(std::uint64_t seed) {
  json::List top;
  for (std::size_t i = 0; i < std::size(kFeeds); ++i) {
    // Only roots go in here, since FeedObject brings in their descendants. The flat list takes
    // every row, so its positions match the table's.
    if (kFeeds[i].parent < 0) top.push_back(FeedObject(seed, i));
    generated_.push_back(FeedRef{FeedId(seed, i), std::string(kFeeds[i].name)});
  }
  tree_ = json::Map{{"feeds", std::move(top)}};
}

Status Catalogue::Replace(json::Value tree) {
  if (!tree.IsMap()) return Err("the feeds tree must be an object");
  if (const json::Value* feeds = tree.Find("feeds"); feeds && !feeds->IsNull()) {
    AGENT_TRY(CheckFeeds(*feeds, 0));
  }
  // Reached only after validation, so a refused tree leaves the current one in place. A missing or
  // null "feeds" is accepted.
  tree_ = std::move(tree);
  return {};
}

}  // namespace agent::sandbox
