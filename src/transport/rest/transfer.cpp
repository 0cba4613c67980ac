/*
 * Runs one HTTP exchange on the caller's curl handle. Transfer sets the options, curl calls
 * OnHeader and OnBody while curl_easy_perform runs, and the outcome is then sorted into a
 * response, a body over the bound, an ended context or a TransportFailure, the one kind
 * IsRetryable accepts. The callbacks share a Receiver on Transfer's stack, so the pointers left on
 * the handle are good only until Transfer returns, and each transfer sets them anew.
 */
#include "transport/rest/transfer.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/curl/abort_when_done.h"
#include "tools/curl/curl_handles.h"

namespace agent::rest {
namespace {

/// Where the callbacks of one transfer put what they receive.
struct Receiver {
  Response* response = nullptr;
  std::size_t max_body_bytes = 0;
  // Tells an abort by OnBody apart from other failures, since curl reports only a write error.
  bool too_large = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// curl calls this once per complete header line. The blank line that ends the headers has no colon
// and is ignored.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = *static_cast<Receiver*>(user)->response;
  const std::size_t length = size * count;
  const std::string_view line = Trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim response (100 Continue) ends here.
    response.headers.clear();
    // "HTTP/1.1 404 Not Found" gives the protocol "HTTP/1.1" and the reason "Not Found"; without a
    // second space the reason is empty. The number itself is taken from curl after the transfer.
    const auto first = line.find(' ');
    response.protocol = std::string(line.substr(0, first));
    const auto rest = first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
    const auto second = rest.find(' ');
    response.reason = second == std::string_view::npos ? "" : std::string(rest.substr(second + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Split at the first colon, so a value may contain more of them. Repeated headers stay
    // separate entries in the order received.
    response.headers.push_back(
        {std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& receiver = *static_cast<Receiver*>(user);
  const std::size_t length = size * count;
  // Checked before appending, so the stored body never passes the bound; a body of exactly that
  // size is accepted. curl hands over decompressed data, so a gzip answer is measured by its
  // unpacked size.
  if (receiver.response->body.size() + length > receiver.max_body_bytes) {
    receiver.too_large = true;
    return 0;  // aborts the transfer
  }
  receiver.response->body.append(data, length);
  return length;
}

Result<curl::Slist> HeaderList(const std::vector<Header>& headers) {
  curl::Slist list;
  for (const auto& header : headers) {
    AGENT_TRY(curl::AppendLine(list, header.name + ": " + header.value));
  }
  AGENT_TRY(curl::AppendLine(list, "Expect:"));  // no "100 Continue" round trip before bodies
  return list;
}

/// The attempt's time limit in milliseconds (0 for none), from the option and the deadline.
long TimeoutMillis(const Context& ctx, std::chrono::nanoseconds timeout) {
  using std::chrono::milliseconds;
  std::optional<milliseconds> limit;
  if (timeout > std::chrono::nanoseconds::zero()) {
    // Rounded up, as 0.3 ms cut to 0 would mean no limit to curl.
    limit = std::chrono::ceil<milliseconds>(timeout);
  }
  if (auto deadline = ctx.Deadline()) {
    const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
    // With a 5 s option and 1.2 ms left until the deadline this is min(5000, 2) = 2 ms; without an
    // option the time left counts alone.
    limit = std::min(limit.value_or(left), left);
  }
  if (!limit) return 0;
  // A deadline that has just passed leaves zero or less, which is raised to 1 ms.
  return static_cast<long>(std::max<milliseconds::rep>(limit->count(), 1));
}

// Sets only what differs from curl's default GET, so the handle must arrive without the method or
// body of an earlier request.
void SetMethodAndBody(CURL* handle, const Request& request) {
  if (request.method == "HEAD") {
    // Keeps curl from waiting for a body that a HEAD answer does not carry.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    // Also needed for a GET with a body, because setting POSTFIELDS alone would turn it into a
    // POST.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // curl does not copy the body, so `request` must live until the transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  }
}

}  // namespace

bool IsRetryable(const Error& err) { return err.As<TransportFailure>() != nullptr; }

Result<Response> Transfer(const Context& ctx, CURL* handle, const TransferSettings& settings,
                          const Request& request) {
  const std::string what = fmt::format("{} \"{}\"", request.method, settings.shown_url);
  if (auto done = ctx.Err()) return Err(Error::Wrap(what, *done));

  Response response;
  Receiver receiver{&response, settings.max_body_bytes, false};
  AGENT_TRY_ASSIGN(curl::Slist headers, HeaderList(settings.headers));
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, settings.url.c_str());
  if (settings.share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, settings.share);
  // Keeps curl from using signals for time-outs, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as the answer; callers refuse it (see Call).
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // curl keeps only the pointer; `headers` owns the list until this function returns.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, TimeoutMillis(ctx, settings.timeout));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.verify_tls ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.verify_tls ? 2L : 0L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &receiver);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
  curl::AbortWhenDone(handle, ctx);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  SetMethodAndBody(handle, request);

  const auto start = Clock::now();
  const CURLcode code = curl_easy_perform(handle);
  response.time = Clock::now() - start;
  // The buffer lives on this stack frame only.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

  // A 404 or 500 comes back here as a response too; judging the status is left to the caller.
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }
  if (receiver.too_large) {
    return Err(Errorf("{}: response body exceeds {} bytes", what, settings.max_body_bytes));
  }
  // Asked before blaming the transport: the deadline also feeds curl's time limit, so a time-out
  // may be the context's own end, which must not be retried. One caused by settings.timeout alone
  // becomes a TransportFailure.
  if (auto done = ctx.Err()) return Err(Error::Wrap(what, *done));
  // The buffer started out empty, so empty here means that curl gave no details and its general
  // text for the code is used.
  const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return Err(Error::From(TransportFailure{fmt::format("{}: {}", what, detail)}));
}

}  // namespace agent::rest
