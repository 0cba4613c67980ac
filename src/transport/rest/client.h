#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tools/curl/curl_handles.h"
#include "tools/log/logger.h"
#include "transport/rest/dump.h"
#include "transport/rest/message.h"
#include "transport/rest/options.h"

namespace agent::rest {

/// An HTTP client bound to one remote service: base address, fixed and credential headers,
/// time-out, retries and TLS verification. Safe for concurrent requests; connections, DNS
/// answers and TLS sessions are reused between them.
class Client {
 public:
  /// Use NewClient.
  Client(ClientOptions options, std::string base_address, std::optional<Header> auth);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends `request`, retrying attempts that failed without a response (connection, TLS,
  /// time-out, transport) as the options say. Any response, whatever its status, is returned.
  /// Fails with the context's error (wrapped) once the context ends.
  Result<Response> Execute(const Context& ctx, const Request& request) const;

  /// Writes a dump of `response` in the background; never waits for it.
  void DumpInBackground(log::Logger logger, std::string api, std::string method,
                        Response response) const;

  const std::string& BaseAddress() const { return base_address_; }
  const ClientOptions& Options() const { return options_; }

 private:
  Result<Response> Attempt(const Context& ctx, const std::string& url, const std::string& shown_url,
                           const Request& request) const;
  /// The headers of `request` as sent, and the same with credential values left out.
  std::vector<Header> HeadersFor(const Request& request) const;
  SentRequest Describe(const Request& request, const std::string& target) const;
  bool IsCredentialHeader(std::string_view name) const;

  ClientOptions options_;
  std::string base_address_;
  std::string host_;
  std::optional<Header> auth_;
  std::shared_ptr<DumpWriter> dumps_ = DumpWriter::Shared();
  // The pool's handles use the share: the pool must go first.
  curl::CurlShare share_;
  mutable curl::EasyPool pool_;
};

/// A client for the service described by `options`, or ErrInvalidAddress and the credential
/// errors of SetAuth.
Result<std::shared_ptr<Client>> NewClient(ClientOptions options);

/// The fixed headers of every request.
inline constexpr std::string_view kUserAgent = "lumo-agent";
inline constexpr std::string_view kAccept = "application/json";
/// Compressed bodies are accepted; the size bound applies to the decompressed body.
inline constexpr std::string_view kAcceptEncoding = "gzip";

}  // namespace agent::rest
