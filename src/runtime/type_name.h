#pragma once

#include <string>
#include <typeinfo>
#include <vector>

namespace agent::runtime {

/// The readable C++ name of a type, e.g. "agent::json::Value".
std::string DemangledName(const std::type_info& type);

/// The name a value's type shows in messages such as "type assertion failed: expected %T, got
/// %T". Specialise TypeNameOf for a type whose demangled name reads badly.
template <class T>
struct TypeNameOf {
  static std::string Get() { return DemangledName(typeid(T)); }
};

/// Lists read "std::vector<element>", without the allocator.
template <class T>
struct TypeNameOf<std::vector<T>> {
  static std::string Get() { return "std::vector<" + TypeNameOf<T>::Get() + ">"; }
};

template <>
struct TypeNameOf<std::string> {
  static std::string Get() { return "std::string"; }
};

template <class T>
std::string TypeName() {
  return TypeNameOf<T>::Get();
}

}  // namespace agent::runtime
