#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "config/units.h"

// Records of the Pkl module "agent" that several components share: how a remote service is
// reached, a generator's schedule and a download's pagination. Members carry the Pkl key names
// and the defaults of pkl/agent.pkl; each record names its class in `kPklClass` and is bound to
// its keys by the Bind beside it (config/fields.h reads them).

namespace agent::config {

class Fields;

struct BasicAuth {
  static constexpr std::string_view kPklClass = "agent#BasicAuth";
  std::string username;
  std::string password;
};

/// Bearer-token authentication.
struct JwtAuth {
  static constexpr std::string_view kPklClass = "agent#JwtAuth";
  std::string token;
};

/// One fixed request header.
struct HeaderAuth {
  static constexpr std::string_view kPklClass = "agent#HeaderAuth";
  std::string name;
  std::string value;
};

struct NoAuth {
  static constexpr std::string_view kPklClass = "agent#NoAuth";
};

/// How a client authenticates: exactly one of the four credential classes. A value type, so a
/// ServerCfg copies as a whole; visit it with std::visit or test it with std::get_if.
using Credentials = std::variant<NoAuth, BasicAuth, JwtAuth, HeaderAuth>;

/// Connection settings of one remote service.
struct ServerCfg {
  static constexpr std::string_view kPklClass = "agent#ServerCfg";
  Credentials credentials;
  std::string address;
  Duration timeout{30, "s"};
  std::int64_t retries = 3;
  Duration retryTimeout{1, "s"};
  Duration retryMaxTimeout{30, "s"};
  bool insecureSkipVerify = false;
};

struct ScheduleCfg {
  static constexpr std::string_view kPklClass = "agent#ScheduleCfg";
  Duration interval{1, "min"};
};

struct Pagination {
  static constexpr std::string_view kPklClass = "agent#Pagination";
  /// DirectionSort: "ASC" or "DESC".
  std::string direction = "ASC";
  std::int64_t limit = 1000;
};

Status Bind(Fields& fields, BasicAuth& record);
Status Bind(Fields& fields, JwtAuth& record);
Status Bind(Fields& fields, HeaderAuth& record);
Status Bind(Fields& fields, NoAuth& record);
Status Bind(Fields& fields, ServerCfg& record);
Status Bind(Fields& fields, ScheduleCfg& record);
Status Bind(Fields& fields, Pagination& record);

}  // namespace agent::config
