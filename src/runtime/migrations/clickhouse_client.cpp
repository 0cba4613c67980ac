#include "runtime/migrations/clickhouse_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "runtime/migrations/sql_text.h"

#include "tools/curl/abort_when_done.h"

namespace agent::runtime {
namespace {

/// A server that does not accept the connection within this time is taken to be unreachable.
constexpr long kConnectTimeoutMs = 10'000;
/// The longest one statement may run on the server; schema changes usually take seconds. The
/// server stops it then, so none runs on after its client has given up.
constexpr long kStatementTimeoutSeconds = 600;
/// The longest the client waits for an answer: a little more, so the server's own error comes.
constexpr long kAnswerTimeoutMs = (kStatementTimeoutSeconds + 10) * 1000;

/// `text` as a URL query value.
std::string QueryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<std::unique_ptr<ClickHouseClient>> ClickHouseClient::New(
    const config::MigrationCredentials& credentials) {
  const std::string& address = credentials.address;
  // Shown in no error: it may hold the password.
  if (address.find('@') != std::string::npos) {
    return Err(
        Error("invalid clickhouse address: the user and password go in their own keys, not in the "
              "address"));
  }
  if (address.empty() || address.find('/') != std::string::npos) {
    return Err(Errorf("invalid clickhouse address '{}': want host:port", address));
  }
  AGENT_TRY(curl::EnsureCurlInitialised());

  std::unique_ptr<ClickHouseClient> client(new ClickHouseClient());
  client->address_ = address;
  client->url_ = "http://" + address + "/?";
  if (!credentials.database.empty()) {
    client->url_ += "database=" + QueryEscape(credentials.database) + "&";
  }
  // The answer is held back until the statement has finished, so that a statement that fails
  // part-way is answered with an error status rather than a success with a cut body.
  client->url_ +=
      fmt::format("wait_end_of_query=1&max_execution_time={}", kStatementTimeoutSeconds);
  if (!credentials.user.empty()) {
    AGENT_TRY(curl::AppendLine(client->headers_, "X-ClickHouse-User: " + credentials.user));
  }
  if (!credentials.password.empty()) {
    AGENT_TRY(curl::AppendLine(client->headers_, "X-ClickHouse-Key: " + credentials.password));
  }
  AGENT_TRY(curl::AppendLine(client->headers_, "Content-Type: text/plain; charset=UTF-8"));
  AGENT_TRY(curl::AppendLine(client->headers_, "Expect:"));
  return client;
}

Result<std::string> ClickHouseClient::Execute(const Context& ctx, std::string_view statement) {
  const std::string where = fmt::format("clickhouse {}", address_);
  if (auto ended = ctx.Err()) return Err(Error::Wrap(where, *ended));
  AGENT_TRY_ASSIGN(auto handle, pool_.Acquire());
  CURL* curl = handle.get();
  std::string body;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, statement.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(statement.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kAnswerTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl::AbortWhenDone(curl, ctx);
  const CURLcode code = curl_easy_perform(curl);
  // The buffer lives on this stack frame only.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (code != CURLE_OK) {
    if (auto ended = ctx.Err()) return Err(Error::Wrap(where, *ended));
    return Err(
        Errorf("{}: {}", where, error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    const auto message = TrimSpace(body);
    if (message.empty()) return Err(Errorf("{}: HTTP status {}", where, status));
    return Err(Error::From(ClickHouseRefusal{std::string(message)}));
  }
  return body;
}

}  // namespace agent::runtime
