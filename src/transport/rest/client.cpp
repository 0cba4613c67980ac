/*
 * Sends requests to one configured address, adding the client's headers and credentials and
 * retrying failures. NewClient validates the options and builds the credential header once, before
 * any request. Execute forms the URL, asks the request gate, then repeats Attempt with growing
 * waits until one succeeds, an error is not retryable, the retries run out or the context ends. A
 * successful response also carries a description of its request with credential values emptied, so
 * it can later be dumped without them.
 */
#include "transport/rest/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "transport/rest/backoff.h"
#include "transport/rest/errors.h"
#include "transport/rest/request_gate.h"
#include "transport/rest/transfer.h"

namespace agent::rest {
namespace {

/// "scheme://host:port" of an address: the host part without user information.
std::string HostOf(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  // The path goes first, so an '@' inside it is not mistaken for the end of the user information.
  address = address.substr(0, address.find_first_of("/?#"));
  if (auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  return std::string(address);
}

/// `url` with the password of its user information, if any, replaced by "xxxxx".
std::string HidePassword(std::string url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return url;
  const auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.replace(colon + 1, at - colon - 1, "xxxxx");
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

// The path is copied as it is and only query names and values are encoded: "/feeds" with q = "a b"
// and n = "1" gives "/feeds?q=a%20b&n=1". Callers must escape the path themselves.
std::string Target(const Request& request) {
  std::string target = request.path;
  for (std::size_t i = 0; i < request.query.size(); ++i) {
    target += i == 0 ? '?' : '&';
    target += PercentEncode(request.query[i].first);
    target += '=';
    target += PercentEncode(request.query[i].second);
  }
  return target;
}

// One generator per thread lets concurrent Execute calls draw jitter without a lock.
std::mt19937_64& Random() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return random;
}

}  // namespace

Result<std::shared_ptr<Client>> NewClient(ClientOptions options) {
  if (options.address.empty()) return Err(ErrInvalidAddress());
  AGENT_TRY(curl::EnsureCurlInitialised());
  std::string base = options.address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  AGENT_TRY_ASSIGN(auto auth, SetAuth(options.authentication));
  return std::make_shared<Client>(std::move(options), std::move(base), std::move(auth));
}

// `host_` is computed from the member `base_address_`, which must therefore be declared before it.
Client::Client(ClientOptions options, std::string base_address, std::optional<Header> auth)
    : options_(std::move(options)),
      base_address_(std::move(base_address)),
      host_(HostOf(base_address_)),
      auth_(std::move(auth)) {}

// "Authorization" counts even when the client has no credentials, because a request may bring that
// header itself.
bool Client::IsCredentialHeader(std::string_view name) const {
  return SameHeaderName(name, "Authorization") || (auth_ && SameHeaderName(name, auth_->name));
}

std::vector<Header> Client::HeadersFor(const Request& request) const {
  std::vector<Header> headers{{"User-Agent", std::string(kUserAgent)},
                              {"Accept", std::string(kAccept)},
                              {"Accept-Encoding", std::string(kAcceptEncoding)}};
  if (auth_) headers.push_back(*auth_);
  // Request headers are appended, not merged, so one named like a client header leaves both in the
  // list.
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  if (request.body && !request.content_type.empty()) {
    headers.push_back({"Content-Type", request.content_type});
  }
  return headers;
}

SentRequest Client::Describe(const Request& request, const std::string& target) const {
  SentRequest sent{request.method, target, host_, HeadersFor(request), request.body.value_or("")};
  for (auto& header : sent.headers) {
    if (IsCredentialHeader(header.name)) header.value.clear();
  }
  if (request.body) {
    sent.headers.push_back({"Content-Length", std::to_string(request.body->size())});
  }
  return sent;
}

Result<Response> Client::Execute(const Context& ctx, const Request& request) const {
  const std::string target = Target(request);
  const std::string url = base_address_ + target;
  const std::string shown_url = HidePassword(url);
  if (RefuseRequest(fmt::format("{} {}", request.method, shown_url))) {
    return Err(
        Error::Wrap(fmt::format("{} \"{}\"", request.method, shown_url), ErrRequestsRefused()));
  }
  // Returned as it stands only if the loop makes no attempt on a live context, as with a negative
  // retry count.
  Result<Response> result = Err(ErrCanceled());
  // The first try is not a retry: `retries` = 3 allows up to four attempts.
  for (int attempt = 0; attempt <= options_.retries; ++attempt) {
    if (attempt > 0) {
      const auto wait =
          RetryWait(attempt - 1, options_.retry_timeout, options_.retry_max_timeout, Random());
      log::FromContext(ctx).Debug(
          "retry request",
          {{"attempt", attempt}, {"wait_ns", wait.count()}, {"error", result.error()}});
      // A true result means the context ended during the wait, so no further attempt is made.
      if (ctx.WaitFor(wait)) break;
    }
    if (ctx.Done()) break;
    result = Attempt(ctx, url, shown_url, request);
    if (result) {
      result->request = Describe(request, target);
      return result;
    }
    if (!IsRetryable(result.error())) return result;
  }
  // An ended context takes precedence over the last attempt's retryable error, so callers see the
  // cancellation or deadline as the cause.
  if (ctx.Done())
    return Err(Error::Wrap(fmt::format("{} \"{}\"", request.method, shown_url), *ctx.Err()));
  return result;
}

Result<Response> Client::Attempt(const Context& ctx, const std::string& url,
                                 const std::string& shown_url, const Request& request) const {
  AGENT_TRY_ASSIGN(auto handle, pool_.Acquire());
  TransferSettings settings{
      .url = url,
      .shown_url = shown_url,
      .headers = HeadersFor(request),
      .timeout = options_.timeout,
      .verify_tls = !options_.insecure_skip_verify,
      .max_body_bytes = options_.max_body_bytes,
      .share = share_.get(),
  };
  return Transfer(ctx, handle.get(), settings, request);
}

// Labels arrive as owned strings and the response is moved into the job, so the dump does not
// depend on the caller's copies.
void Client::DumpInBackground(log::Logger logger, std::string api, std::string method,
                              Response response) const {
  dumps_->Submit({std::move(logger), options_.dump_dir, std::move(api), std::move(method),
                  std::move(response)});
}

}  // namespace agent::rest
