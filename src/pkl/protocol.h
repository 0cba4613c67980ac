#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <msgpack.hpp>

#include "base/error.h"

// Messages of the Pkl server's message-passing API: each is a MessagePack array [code, body]
// whose body is a map with text keys.

namespace agent::pkl {

enum MessageCode : std::int64_t {
  kCreateEvaluatorRequest = 0x20,
  kCreateEvaluatorResponse = 0x21,
  kCloseEvaluator = 0x22,
  kEvaluateRequest = 0x23,
  kEvaluateResponse = 0x24,
  kLog = 0x25,
};

/// Environment variables as NAME=value texts, the form of `environ`.
using Environment = std::vector<std::string_view>;

/// Asks for an evaluator that may read modules and resources from files, HTTPS, packages and the
/// module path, with `modulePaths` as its module path and `env` as what "env:" resources read.
/// Plain HTTP is left out: a module is code, and one fetched without TLS could be anybody's.
std::string EncodeCreateEvaluator(std::int64_t requestId,
                                  const std::vector<std::string>& modulePaths,
                                  const Environment& env);
std::string EncodeEvaluate(std::int64_t requestId, std::int64_t evaluatorId,
                           std::string_view moduleUri);
std::string EncodeCloseEvaluator(std::int64_t evaluatorId);

/// A decoded server message; `body` points into the object handle it came from.
struct ProtocolMessage {
  std::int64_t code = 0;
  const msgpack::object* body = nullptr;

  /// The body's value under `key`, or nullptr.
  const msgpack::object* Field(std::string_view key) const;
  std::optional<std::int64_t> IntField(std::string_view key) const;
  std::optional<std::string> StringField(std::string_view key) const;
};

/// Checks the [code, body] shape of a received value.
Result<ProtocolMessage> ParseProtocolMessage(const msgpack::object& value);

/// A MessagePack integer as int64, whichever encoding carried it; nothing for other values and
/// for unsigned values beyond the int64 range.
std::optional<std::int64_t> AsInt64(const msgpack::object& value);

}  // namespace agent::pkl
