#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "config/enum_keys.h"
#include "config/node.h"
#include "config/pkl_reader.h"
#include "config/shared_records.h"

// The generic field reader: what binds a record to the keys of its Pkl class. A record (see
// pkl_reader::Record) is read by a `Status Bind(Fields&, Record&)` declared beside it and found
// by argument-dependent lookup, so every component binds its own record in its own folder.

namespace agent::config {

/// Reads the properties of one object into a record, key by key. A key that is absent or null
/// keeps the record's default; the first failure is kept and later keys are skipped.
class Fields {
 public:
  Fields(const pkl_reader::ObjectView& object, int& depth) : object_(object), depth_(depth) {}

  template <class T>
  Fields& operator()(std::string_view key, T& out) {
    if (!status_) return *this;
    const msgpack::object* value = object_.Find(key);
    if (value == nullptr) return *this;
    if (value->type == msgpack::type::NIL && !IsOptional<T>::value) return *this;
    using pkl_reader::Read;
    if (auto s = Read(*value, out, depth_); !s) status_ = Err(WithKey(key, s.error()));
    return *this;
  }

  /// A key holding one member of `kind`; a non-member fails with the enumeration's own text.
  Fields& Member(std::string_view key, std::string& out, const ConfigEnum& kind);
  Fields& Members(std::string_view key, std::vector<std::string>& out, const ConfigEnum& kind);

  /// The base keys of a node of each kind.
  Fields& Base(GeneratorCfg& node);
  Fields& Base(TransformCfg& node);
  Fields& Base(SinkCfg& node);

  Status Done() { return status_; }

 private:
  // Puts the key path in front of structural errors; an enumeration's error keeps its own text.
  static Error WithKey(std::string_view key, const Error& cause);

  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  const pkl_reader::ObjectView& object_;
  int& depth_;
  Status status_;
};

/// Decodes the properties of an object known to be of the record's class with `bind`.
template <class T, class Bind>
Status DecodeFieldsWith(const pkl_reader::ObjectView& object, T& out, int& depth, Bind bind) {
  pkl_reader::DepthGuard guard(depth);
  if (guard.TooDeep()) return Err("configuration nested too deeply");
  Fields fields(object, depth);
  return bind(fields, out);
}

/// Decodes the properties of an object known to be of T's class with T's own Bind.
template <pkl_reader::PklRecord T>
Status DecodeFields(const pkl_reader::ObjectView& object, T& out, int& depth) {
  return DecodeFieldsWith(object, out, depth,
                          [](Fields& fields, T& record) { return Bind(fields, record); });
}

/// Reads a node object, whose class is known to be T's, into a fresh record of T.
template <pkl_reader::PklRecord T>
Result<std::shared_ptr<NodeCfg>> DecodeNode(const pkl_reader::ObjectView& object, int& depth) {
  static_assert(std::is_base_of_v<NodeCfg, T>, "a node record derives from a node base");
  auto node = std::make_shared<T>();
  AGENT_TRY(DecodeFields(object, *node, depth));
  return node;
}

/// Credentials: an object of exactly one of the four credential classes.
Status Read(const msgpack::object& value, Credentials& out, int& depth);

}  // namespace agent::config

namespace agent::config::pkl_reader {

template <PklRecord T>
Status Read(const msgpack::object& value, T& out, int& depth) {
  AGENT_TRY_ASSIGN(auto object, ReadObject(value));
  if (object.className != T::kPklClass) {
    return Err(Errorf("expected an object of class \"{}\", got class \"{}\"", T::kPklClass,
                      object.className));
  }
  return DecodeFields(object, out, depth);
}

}  // namespace agent::config::pkl_reader
