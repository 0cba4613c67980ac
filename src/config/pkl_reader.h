#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <msgpack.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/units.h"

// Reading values of Pkl's binary encoding (already unpacked from MessagePack) into C++ values.
// Records are read through ObjectView by the bindings beside them (config/fields.h).

namespace agent::config::pkl_reader {

/// Nesting limit of decoded values: configuration files are shallow, and a bound keeps hostile
/// or broken input from exhausting the stack.
inline constexpr int kMaxDepth = 64;

/// Tracks nesting while decoding.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return depth_ > kMaxDepth; }

 private:
  int& depth_;
};

/// A Pkl object: its class name ("agent#ServerCfg") and its properties by name.
struct ObjectView {
  std::string_view className;
  std::vector<std::pair<std::string_view, const msgpack::object*>> properties;

  /// The property's value, or nullptr when absent.
  const msgpack::object* Find(std::string_view name) const;
};

/// A short description of what a value is, for messages: "a String", "an Int", "null", ...
std::string Describe(const msgpack::object& value);

/// Reads an encoded Pkl object; fails for anything else.
Result<ObjectView> ReadObject(const msgpack::object& value);

Status Read(const msgpack::object& v, std::string& out, int& depth);
Status Read(const msgpack::object& v, bool& out, int& depth);
Status Read(const msgpack::object& v, std::int64_t& out, int& depth);
Status Read(const msgpack::object& v, std::uint64_t& out, int& depth);
Status Read(const msgpack::object& v, Duration& out, int& depth);
Status Read(const msgpack::object& v, DataSize& out, int& depth);
Status Read(const msgpack::object& v, std::map<std::string, std::string>& out, int& depth);

/// A record of the configuration: a struct bound to one Pkl class, which it names in
/// `kPklClass` ("agent#ServerCfg"), and whose keys a `Status Bind(Fields&, T&)` beside it reads.
template <class T>
concept PklRecord = requires {
  { T::kPklClass } -> std::convertible_to<std::string_view>;
};

/// An object of T's class, read key by key into T. Defined in config/fields.h, which every file
/// that binds a record includes.
template <PklRecord T>
Status Read(const msgpack::object& v, T& out, int& depth);

/// Listing, List or Set.
template <class T>
Status Read(const msgpack::object& v, std::vector<T>& out, int& depth);

/// Null leaves the value absent.
template <class T>
Status Read(const msgpack::object& v, std::optional<T>& out, int& depth) {
  if (v.type == msgpack::type::NIL) {
    out.reset();
    return {};
  }
  T value{};
  AGENT_TRY(Read(v, value, depth));
  out = std::move(value);
  return {};
}

/// The elements of a Listing, List or Set, or an error.
Result<std::span<const msgpack::object>> ReadSequence(const msgpack::object& v);

template <class T>
Status Read(const msgpack::object& v, std::vector<T>& out, int& depth) {
  DepthGuard guard(depth);
  if (guard.TooDeep()) return Err("configuration nested too deeply");
  AGENT_TRY_ASSIGN(auto items, ReadSequence(v));
  std::vector<T> result;
  result.reserve(items.size());
  for (const auto& item : items) {
    T value{};
    AGENT_TRY(Read(item, value, depth));
    result.push_back(std::move(value));
  }
  out = std::move(result);
  return {};
}

}  // namespace agent::config::pkl_reader
