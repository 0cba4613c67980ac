#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/root.h"
#include "tools/curl/curl_handles.h"

namespace agent::runtime {

/// The kind of error of a statement that the server answered with an error (rather than one
/// that never got an answer): the server reports that it did not carry the statement out.
struct ClickHouseRefusal {
  std::string message;
  std::string Error() const { return message; }
};

/// One ClickHouse server reached over its HTTP interface: each call sends one statement as the
/// body of a POST (statements that write are refused over GET) and returns the answer's body.
/// The user and password travel in ClickHouse's own request headers, never in the URL, so an
/// address shown in an error carries neither.
class ClickHouseClient {
 public:
  /// A client for `credentials.address` (host:port of the HTTP interface) whose statements run
  /// in `credentials.database`, or in the user's default database when that is empty.
  static Result<std::unique_ptr<ClickHouseClient>> New(
      const config::MigrationCredentials& credentials);
  ClickHouseClient(const ClickHouseClient&) = delete;
  ClickHouseClient& operator=(const ClickHouseClient&) = delete;

  /// Runs `statement` and returns the server's answer. When the server refuses it, the error is
  /// a ClickHouseRefusal with the server's own message; when no answer came (the server cannot
  /// be reached, the answer did not come in time, or `ctx` ended first), the error names the
  /// address. A statement `ctx` cut off may still run on the server, up to its time-out.
  Result<std::string> Execute(const Context& ctx, std::string_view statement);

 private:
  ClickHouseClient() = default;

  std::string address_;
  std::string url_;
  curl::Slist headers_;
  curl::EasyPool pool_;
};

}  // namespace agent::runtime
