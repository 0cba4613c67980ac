/*
 * Reads values of Pkl's binary encoding from a msgpack tree that is already unpacked. A
 * non-primitive value is an array that starts with a type code; Tagged splits off that code, and
 * the readers compare it with the code they expect before they use the slots behind it. Property
 * pointers and sequence spans point into the tree, which must therefore outlive them. The Read
 * overloads write to their target only after the whole value has been accepted, and a value of the
 * wrong kind is named in the error through Describe.
 */
#include "config/pkl_reader.h"

#include <limits>

namespace agent::config::pkl_reader {
namespace {

// Type codes of Pkl's binary encoding: the first element of an encoded non-primitive value.
enum : std::int64_t {
  kObject = 0x01,
  kMap = 0x02,
  kMapping = 0x03,
  kList = 0x04,
  kListing = 0x05,
  kSet = 0x06,
  kDuration = 0x07,
  kDataSize = 0x08,
  kProperty = 0x10,
};

std::optional<std::int64_t> Int(const msgpack::object& v) {
  if (v.type == msgpack::type::NEGATIVE_INTEGER) return v.via.i64;
  // A larger unsigned value does not fit the signed result: 9223372036854775807 is returned,
  // 9223372036854775808 gives nothing.
  if (v.type == msgpack::type::POSITIVE_INTEGER &&
      v.via.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.via.u64);
  }
  return std::nullopt;
}

std::optional<double> Number(const msgpack::object& v) {
  // msgpack-c keeps floats of both widths as a double in `f64`, so one member serves both types.
  if (v.type == msgpack::type::FLOAT64 || v.type == msgpack::type::FLOAT32) return v.via.f64;
  if (auto i = Int(v)) return static_cast<double>(*i);
  // Only integers above the int64 maximum get here, since Int has refused them; the conversion to
  // double may round.
  if (v.type == msgpack::type::POSITIVE_INTEGER) return static_cast<double>(v.via.u64);
  return std::nullopt;
}

std::optional<std::string_view> Str(const msgpack::object& v) {
  if (v.type != msgpack::type::STR) return std::nullopt;
  // The view refers to the tree's bytes and has no terminating zero.
  return std::string_view(v.via.str.ptr, v.via.str.size);
}

// The type code of an encoded non-primitive value, with its slots after the code.
std::optional<std::pair<std::int64_t, std::span<const msgpack::object>>> Tagged(
    const msgpack::object& v) {
  // The size test must come before element 0 is read. An array holding only a code is accepted and
  // yields no slots, so callers check the slot count before they index.
  if (v.type != msgpack::type::ARRAY || v.via.array.size == 0) return std::nullopt;
  auto code = Int(v.via.array.ptr[0]);
  if (!code) return std::nullopt;
  return std::pair{*code,
                   std::span<const msgpack::object>(v.via.array.ptr + 1, v.via.array.size - 1)};
}

Error Mismatch(std::string_view want, const msgpack::object& got) {
  return Errorf("expected {}, got {}", want, Describe(got));
}

// A Duration or DataSize: [code, number, unit].
Status ReadQuantity(const msgpack::object& v, std::int64_t code, std::string_view what,
                    double (*unitFactor)(const std::string&), double& value, std::string& unit) {
  auto tagged = Tagged(v);
  // Slots beyond the number and the unit are ignored.
  if (!tagged || tagged->first != code || tagged->second.size() < 2) return Err(Mismatch(what, v));
  auto number = Number(tagged->second[0]);
  auto text = Str(tagged->second[1]);
  if (!number || !text) return Err(Errorf("malformed {}", what));
  std::string u(*text);
  // The factor serves only to recognise the unit, with 0 meaning unknown. The number is stored
  // unconverted, beside its unit.
  if (unitFactor(u) == 0) return Err(Errorf("unknown {} unit \"{}\"", what, u));
  value = *number;
  unit = std::move(u);
  return {};
}

}  // namespace

const msgpack::object* ObjectView::Find(std::string_view name) const {
  // With duplicate names the first property wins. A property holding null is still found; nullptr
  // means that the name is absent.
  for (const auto& [key, value] : properties) {
    if (key == name) return value;
  }
  return nullptr;
}

std::string Describe(const msgpack::object& v) {
  switch (v.type) {
    case msgpack::type::NIL:
      return "null";
    case msgpack::type::BOOLEAN:
      return "a Boolean";
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER:
      return "an Int";
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return "a Float";
    case msgpack::type::STR:
      return "a String";
    default:
      break;
  }
  // Arrays, and types without a case above, end up here; those that carry no type code become "an
  // unknown value".
  auto tagged = Tagged(v);
  if (!tagged) return "an unknown value";
  switch (tagged->first) {
    case kObject:
      // Describe also runs on malformed input for error messages, so a missing or non-text class
      // name falls back to "an object".
      if (!tagged->second.empty()) {
        if (auto name = Str(tagged->second[0]))
          return fmt::format("an object of class \"{}\"", *name);
      }
      return "an object";
    case kMap:
      return "a Map";
    case kMapping:
      return "a Mapping";
    case kList:
      return "a List";
    case kListing:
      return "a Listing";
    case kSet:
      return "a Set";
    case kDuration:
      return "a Duration";
    case kDataSize:
      return "a DataSize";
    default:
      // For example, an array starting with 9 is described as "a value of type code 9".
      return fmt::format("a value of type code {}", tagged->first);
  }
}

// The slots are the class name, one that is not examined, and the member array. So [1, "pipeline",
// x, [[16, "settings", v]]] gives the class name "pipeline" and one property, "settings", that
// points to v.
Result<ObjectView> ReadObject(const msgpack::object& v) {
  auto tagged = Tagged(v);
  if (!tagged || tagged->first != kObject) return Err(Mismatch("an object", v));
  const auto slots = tagged->second;
  if (slots.size() < 3 || !Str(slots[0]) || slots[2].type != msgpack::type::ARRAY) {
    return Err("malformed object");
  }
  ObjectView view;
  view.className = *Str(slots[0]);
  const auto& members = slots[2].via.array;
  for (std::uint32_t i = 0; i < members.size; ++i) {
    auto member = Tagged(members.ptr[i]);
    // This comes before the test for properties, so a malformed entry or element fails the object
    // although its content would be skipped.
    if (!member || member->second.size() < 2) return Err("malformed object member");
    // Entries and elements of objects are not part of any record; only properties are read.
    if (member->first != kProperty) continue;
    auto name = Str(member->second[0]);
    if (!name) return Err("malformed object property");
    // `member` ends with this pass of the loop, but its span refers to the tree, so the address
    // stays valid.
    view.properties.emplace_back(*name, &member->second[1]);
  }
  return view;
}

Result<std::span<const msgpack::object>> ReadSequence(const msgpack::object& v) {
  auto tagged = Tagged(v);
  // The three collection kinds are read alike, with their items in the first slot; the error names
  // only a Listing.
  if (!tagged || (tagged->first != kListing && tagged->first != kList && tagged->first != kSet)) {
    return Err(Mismatch("a Listing", v));
  }
  if (tagged->second.empty() || tagged->second[0].type != msgpack::type::ARRAY) {
    return Err("malformed Listing");
  }
  const auto& items = tagged->second[0].via.array;
  // An empty collection yields an empty span, not an error.
  return std::span<const msgpack::object>(items.ptr, items.size);
}

Status Read(const msgpack::object& v, std::string& out, int&) {
  auto text = Str(v);
  if (!text) return Err(Mismatch("a String", v));
  out.assign(*text);
  return {};
}

Status Read(const msgpack::object& v, bool& out, int&) {
  if (v.type != msgpack::type::BOOLEAN) return Err(Mismatch("a Boolean", v));
  out = v.via.boolean;
  return {};
}

Status Read(const msgpack::object& v, std::int64_t& out, int&) {
  auto i = Int(v);
  if (!i) return Err(Mismatch("an Int", v));
  out = *i;
  return {};
}

Status Read(const msgpack::object& v, std::uint64_t& out, int&) {
  if (v.type == msgpack::type::POSITIVE_INTEGER) {
    // The full unsigned range is accepted, including values that the int64 reader refuses.
    out = v.via.u64;
    return {};
  }
  if (v.type == msgpack::type::NEGATIVE_INTEGER) {
    // A negative number is shown itself, as in "expected a UInt, got -1", because Describe would
    // only say "an Int".
    return Err(Errorf("expected a UInt, got {}", v.via.i64));
  }
  return Err(Mismatch("a UInt", v));
}

Status Read(const msgpack::object& v, Duration& out, int&) {
  return ReadQuantity(v, kDuration, "a Duration", DurationUnitNanos, out.value, out.unit);
}

Status Read(const msgpack::object& v, DataSize& out, int&) {
  return ReadQuantity(v, kDataSize, "a DataSize", DataSizeUnitBytes, out.value, out.unit);
}

Status Read(const msgpack::object& v, std::map<std::string, std::string>& out, int&) {
  auto tagged = Tagged(v);
  if (!tagged || (tagged->first != kMapping && tagged->first != kMap)) {
    return Err(Mismatch("a Mapping", v));
  }
  if (tagged->second.empty() || tagged->second[0].type != msgpack::type::MAP) {
    return Err("malformed Mapping");
  }
  const auto& map = tagged->second[0].via.map;
  // Collecting into a local map means that success replaces the old entries of `out` instead of
  // merging with them, and failure leaves them alone.
  std::map<std::string, std::string> result;
  for (std::uint32_t i = 0; i < map.size; ++i) {
    auto key = Str(map.ptr[i].key);
    auto value = Str(map.ptr[i].val);
    if (!key) return Err(Errorf("expected String keys, got {}", Describe(map.ptr[i].key)));
    if (!value)
      return Err(Errorf("\"{}\": expected a String, got {}", *key, Describe(map.ptr[i].val)));
    // `emplace` does not overwrite, so the first of two equal keys keeps its value.
    result.emplace(*key, *value);
  }
  out = std::move(result);
  return {};
}

}  // namespace agent::config::pkl_reader
