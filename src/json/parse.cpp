#include <simdjson.h>

#include <deque>

#include "json/json.h"
#include "json/stable_sort.h"

namespace agent::json {
namespace {

using Members = std::vector<simdjson::dom::key_value_pair>;
constexpr std::size_t kKeptMembers = 1024;

/// Scratch lists of object members, one per nesting level, kept by each thread between documents
/// so that converting allocates only what the result keeps. A deque: growing it leaves the lists
/// of the levels above in place.
Members& MembersAt(std::size_t depth) {
  thread_local std::deque<Members> levels;
  while (levels.size() <= depth) levels.emplace_back();
  return levels[depth];
}

/// Builds `element` into `out`, which is null: every string, list and map is made in its final
/// place, so no value is built twice or moved on its way into the record.
void ConvertInto(simdjson::dom::element element, std::size_t depth, Value& out) {
  using simdjson::dom::element_type;
  Value::Storage& storage = out.storage();
  switch (element.type()) {
    case element_type::OBJECT: {
      // Members are sorted while each is two views, cheap to move, and converted in key order:
      // the map then takes its entries as they are.
      simdjson::dom::object object = element.get_object().value_unsafe();
      Members& fields = MembersAt(depth);
      fields.clear();
      for (auto field : object) fields.push_back(field);
      StableSort(fields, [](const auto& a, const auto& b) { return KeyLess(a.key, b.key); });
      std::vector<Map::Entry> entries;
      entries.reserve(fields.size());
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // A repeated key keeps its last value.
        if (i + 1 < fields.size() && fields[i + 1].key == fields[i].key) continue;
        Map::Entry& entry = entries.emplace_back();
        entry.key = fields[i].key;
        ConvertInto(fields[i].value, depth + 1, entry.value);
      }
      // An unusually wide object does not pin its scratch for the life of the thread.
      if (fields.capacity() > kKeptMembers) Members().swap(fields);
      storage.emplace<Map>(Map::FromUnsorted(std::move(entries)));
      return;
    }
    case element_type::ARRAY: {
      simdjson::dom::array array = element.get_array().value_unsafe();
      List& list = storage.emplace<List>();
      list.reserve(array.size());
      for (auto item : array) ConvertInto(item, depth + 1, list.emplace_back());
      return;
    }
    case element_type::STRING:
      storage.emplace<std::string>(element.get_string().value_unsafe());
      return;
    case element_type::INT64:
      storage.emplace<double>(static_cast<double>(element.get_int64().value_unsafe()));
      return;
    case element_type::UINT64:
      storage.emplace<double>(static_cast<double>(element.get_uint64().value_unsafe()));
      return;
    case element_type::DOUBLE:
      storage.emplace<double>(element.get_double().value_unsafe());
      return;
    case element_type::BOOL:
      storage.emplace<bool>(element.get_bool().value_unsafe());
      return;
    case element_type::NULL_VALUE:
      return;
  }
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  // One parser per thread: it keeps its buffers between documents, which is what makes it fast.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text.data(), text.size(), true).get(root); error) {
    return Err(Errorf("parse json: {}", simdjson::error_message(error)));
  }
  Value value;
  ConvertInto(root, 0, value);
  return value;
}

}  // namespace agent::json
