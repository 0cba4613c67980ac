#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "json/value.h"

// JSON renderings of payload types, used where the runtime writes a value out (the console
// sink). A payload type becomes renderable by declaring `void RenderJSON(std::string& out, const
// T& value)` in its own namespace, where argument-dependent lookup finds it.
namespace agent::runtime {

inline void RenderJSON(std::string& out, const json::Value& value) { json::EncodeTo(out, value); }
inline void RenderJSON(std::string& out, const std::string& text) { json::AppendQuoted(out, text); }
/// An error renders as its text.
inline void RenderJSON(std::string& out, const Error& error) {
  json::AppendQuoted(out, error.message());
}

template <class T>
    struct IsJSONRenderable : std::bool_constant < requires(std::string& out, const T& value) {
  RenderJSON(out, value);
} > {};
template <class T>
struct IsJSONRenderable<std::vector<T>> : IsJSONRenderable<T> {};

template <class T>
concept JSONRenderable = IsJSONRenderable<T>::value;

template <JSONRenderable T>
void RenderJSON(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    RenderJSON(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace agent::runtime
