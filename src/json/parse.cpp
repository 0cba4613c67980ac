#include <simdjson.h>

#include "json/json.h"

namespace agent::json {
namespace {

Value Convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      simdjson::dom::object object = element.get_object().value_unsafe();
      std::vector<Map::Entry> entries;
      entries.reserve(object.size());
      for (auto field : object) {
        entries.push_back(Map::Entry{std::string(field.key), Convert(field.value)});
      }
      return Value(Map::FromUnsorted(std::move(entries)));
    }
    case element_type::ARRAY: {
      simdjson::dom::array array = element.get_array().value_unsafe();
      List list;
      list.reserve(array.size());
      for (auto item : array) list.push_back(Convert(item));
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
  return Convert(root);
}

}  // namespace agent::json
