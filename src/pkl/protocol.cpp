/*
 * Translates between typed calls and the MessagePack bytes exchanged with the Pkl server. Each
 * encoding function builds one [code, map] array in a fresh buffer and returns it as a string,
 * keeping no state between calls. In the other direction, ParseProtocolMessage checks a decoded
 * array and returns a ProtocolMessage, whose accessors look up body values by key. That message
 * only points into the decoded object, so the object must outlive it.
 */
#include "pkl/protocol.h"

#include <limits>

namespace agent::pkl {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

void PackStrings(Packer& pk, const std::vector<std::string_view>& items) {
  pk.pack_array(static_cast<std::uint32_t>(items.size()));
  for (auto item : items) pk.pack(item);
}

std::string ToString(const msgpack::sbuffer& buf) { return std::string(buf.data(), buf.size()); }

// MessagePack writes a map's size before its entries, so the usable entries are collected first
// and counted afterwards.
void PackEnvironment(Packer& pk, const Environment& env) {
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  for (std::string_view entry : env) {
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A and "b=c", and
    // "A=" gives an empty value. Entries with no '=' or with nothing before it are dropped.
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  pk.pack_map(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, value] : entries) {
    pk.pack(name);
    pk.pack(value);
  }
}

}  // namespace

std::string EncodeCreateEvaluator(std::int64_t requestId,
                                  const std::vector<std::string>& modulePaths,
                                  const Environment& env) {
  msgpack::sbuffer buf;
  Packer pk(&buf);
  pk.pack_array(2);
  pk.pack(static_cast<std::int64_t>(kCreateEvaluatorRequest));
  // The declared size must equal the number of pairs packed below: requestId, allowedModules,
  // allowedResources and env make 4, and modulePaths makes 5. A wrong count would make the reader
  // misjudge where the map ends.
  pk.pack_map(modulePaths.empty() ? 4 : 5);
  pk.pack(std::string_view("requestId"));
  pk.pack(requestId);
  // The server needs both lists: without them it fails instead of applying defaults.
  pk.pack(std::string_view("allowedModules"));
  PackStrings(
      pk,
      {"pkl:", "repl:", "file:", "modulepath:", "http:", "https:", "package:", "projectpackage:"});
  pk.pack(std::string_view("allowedResources"));
  PackStrings(
      pk,
      {"env:", "prop:", "file:", "http:", "https:", "package:", "projectpackage:", "modulepath:"});
  // The server resolves "env:" against this map only, not against its own environment.
  pk.pack(std::string_view("env"));
  PackEnvironment(pk, env);
  if (!modulePaths.empty()) {
    pk.pack(std::string_view("modulePaths"));
    pk.pack(modulePaths);
  }
  return ToString(buf);
}

std::string EncodeEvaluate(std::int64_t requestId, std::int64_t evaluatorId,
                           std::string_view moduleUri) {
  msgpack::sbuffer buf;
  Packer pk(&buf);
  pk.pack_array(2);
  pk.pack(static_cast<std::int64_t>(kEvaluateRequest));
  pk.pack_map(3);
  pk.pack(std::string_view("requestId"));
  pk.pack(requestId);
  pk.pack(std::string_view("evaluatorId"));
  pk.pack(evaluatorId);
  pk.pack(std::string_view("moduleUri"));
  pk.pack(moduleUri);
  return ToString(buf);
}

std::string EncodeCloseEvaluator(std::int64_t evaluatorId) {
  msgpack::sbuffer buf;
  Packer pk(&buf);
  pk.pack_array(2);
  pk.pack(static_cast<std::int64_t>(kCloseEvaluator));
  pk.pack_map(1);
  pk.pack(std::string_view("evaluatorId"));
  pk.pack(evaluatorId);
  return ToString(buf);
}

// msgpack holds non-negative integers as unsigned, so 2^63 - 1 converts, while 2^63 gives nothing
// rather than wrapping to a negative number.
std::optional<std::int64_t> AsInt64(const msgpack::object& value) {
  if (value.type == msgpack::type::NEGATIVE_INTEGER) return value.via.i64;
  if (value.type == msgpack::type::POSITIVE_INTEGER &&
      value.via.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.via.u64);
  }
  return std::nullopt;
}

// Keys that are not strings are passed over, and with duplicate keys the first match wins.
const msgpack::object* ProtocolMessage::Field(std::string_view key) const {
  if (body == nullptr || body->type != msgpack::type::MAP) return nullptr;
  const auto& map = body->via.map;
  for (std::uint32_t i = 0; i < map.size; ++i) {
    const auto& k = map.ptr[i].key;
    if (k.type == msgpack::type::STR && std::string_view(k.via.str.ptr, k.via.str.size) == key) {
      return &map.ptr[i].val;
    }
  }
  return nullptr;
}

std::optional<std::int64_t> ProtocolMessage::IntField(std::string_view key) const {
  const auto* v = Field(key);
  return v ? AsInt64(*v) : std::nullopt;
}

std::optional<std::string> ProtocolMessage::StringField(std::string_view key) const {
  const auto* v = Field(key);
  if (v == nullptr || v->type != msgpack::type::STR) return std::nullopt;
  // Copied out, so the text stays valid after the decoded object is gone.
  return std::string(v->via.str.ptr, v->via.str.size);
}

Result<ProtocolMessage> ParseProtocolMessage(const msgpack::object& value) {
  // Elements after the second are ignored, so a longer array still passes.
  if (value.type != msgpack::type::ARRAY || value.via.array.size < 2) {
    return Err("malformed message from the evaluator: not a [code, body] pair");
  }
  const auto code = AsInt64(value.via.array.ptr[0]);
  const auto& body = value.via.array.ptr[1];
  if (!code || body.type != msgpack::type::MAP) {
    return Err("malformed message from the evaluator: bad code or body");
  }
  return ProtocolMessage{*code, &body};
}

}  // namespace agent::pkl
