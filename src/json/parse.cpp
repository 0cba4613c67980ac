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

Value Convert(simdjson::dom::element element, std::size_t depth) {
  using simdjson::dom::element_type;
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
        entries.push_back(
            Map::Entry{std::string(fields[i].key), Convert(fields[i].value, depth + 1)});
      }
      // An unusually wide object does not pin its scratch for the life of the thread.
      if (fields.capacity() > kKeptMembers) Members().swap(fields);
      return Value(Map::FromUnsorted(std::move(entries)));
    }
    case element_type::ARRAY: {
      simdjson::dom::array array = element.get_array().value_unsafe();
      List list;
      list.reserve(array.size());
      for (auto item : array) list.push_back(Convert(item, depth + 1));
      return Value(std::move(list));
    }
    case element_type::STRING:
      return Value(std::string(element.get_string().value_unsafe()));
    case element_type::INT64:
      return Value(static_cast<double>(element.get_int64().value_unsafe()));
    case element_type::UINT64:
      return Value(static_cast<double>(element.get_uint64().value_unsafe()));
    case element_type::DOUBLE:
      return Value(element.get_double().value_unsafe());
    case element_type::BOOL:
      return Value(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return Value();
  }
  return Value();
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  // One parser per thread: it keeps its buffers between documents, which is what makes it fast.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text.data(), text.size(), true).get(root); error) {
    return Err(Errorf("parse json: {}", simdjson::error_message(error)));
  }
  return Convert(root, 0);
}

}  // namespace agent::json
