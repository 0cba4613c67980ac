/*
 * Fetches pages of domains from the platform and writes single domains out as JSON. Init comes
 * first: it parses the sort direction into request_ and builds the client that GetDomains sends
 * with. GetDomains turns the cursor and limit into a query, and CallPlatform is given
 * DecodeDomainsPage to read the answer. RenderJSON needs no client; it appends to the caller's
 * string through ObjectWriter.
 */
#include "transport/rest/domains_api.h"

#include "json/json.h"
#include "transport/rest/client.h"
#include "transport/rest/feeds_api.h"
#include "transport/rest/page_decode.h"
#include "transport/rest/platform_call.h"

namespace agent {
namespace {

/// Writes one JSON object member by member, a comma between members; the callers give the keys
/// in sorted order, as the encoder of record values writes them.
class ObjectWriter {
 public:
  // Only a reference is kept, so `out` must outlive the writer, and callers may append to the same
  // string between calls. Close must be called explicitly, as no destructor writes the closing
  // brace.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  /// Starts a member whose value the caller writes next.
  ObjectWriter& Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json::AppendQuoted(out_, key);
    out_ += ':';
    return *this;
  }
  ObjectWriter& Field(std::string_view key, std::string_view text) {
    Key(key);
    json::AppendQuoted(out_, text);
    return *this;
  }
  ObjectWriter& Field(std::string_view key, std::uint64_t number) {
    Key(key);
    out_ += std::to_string(number);
    return *this;
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void RenderJSON(std::string& out, const Domain& domain) {
  ObjectWriter object(out);
  object.Key("categories");
  // The list goes straight into `out` as the value of the key just started. `object` has already
  // counted that member, so "fqdn" below gets its comma.
  out += '[';
  for (std::size_t i = 0; i < domain.Categories.size(); ++i) {
    const DomainsCategory& category = domain.Categories[i];
    if (i > 0) out += ',';
    // A writer per category keeps the comma state of the inner object apart from the outer one.
    // The temporary lives until the end of the statement, which covers the chain down to Close.
    ObjectWriter(out)
        .Field("description", category.Description)
        .Field("group_id", category.GroupID)
        .Field("group_name", category.GroupName)
        .Field("id", category.ID)
        .Field("name", category.Name)
        .Close();
  }
  out += ']';
  object.Field("fqdn", domain.Fqdn)
      .Field("last_categorized_at", domain.LastCategorizedAt)
      .Field("original_fqdn", domain.OriginalFqdn)
      .Field("updated_at", domain.UpdatedAt)
      .Close();
}

}  // namespace agent

namespace agent::rest {
namespace {

constexpr std::string_view kDomainsPath = "/api/v1/collections/domains-categories/plain";

class DomainsAPIClient final : public DomainsAPI {
 public:
  Status Init(const ClientOptions& client, std::string_view direction) override {
    if (request_) return {};
    // A direction that does not parse returns here, before anything is stored.
    AGENT_TRY_ASSIGN(auto sorting, domain::NewEnum<domain::SortingDirection>(
                                       domain::NewSortingDirection, direction));
    request_ = DomainsRequest{.DirectionSort = std::move(sorting)};
    // The copy lets the body limit be replaced; the limit in the caller's options has no effect on
    // this client.
    ClientOptions options = client;
    options.max_body_bytes = kMaxPlatformBodyBytes;
    AGENT_TRY_ASSIGN(client_, NewClient(std::move(options)));
    return {};
  }

  Result<std::vector<Domain>> GetDomains(const Context& ctx, std::int64_t from,
                                         std::int64_t limit) override {
    Request request;
    request.path = std::string(kDomainsPath);
    // The optional may be read only once it is set. With `from` 5 and `limit` 0 the query carries
    // updated_at=5 and limit=1000.
    if (request_) {
      request.query = {
          {"direction_sort", request_->DirectionSort.String()},
          {"updated_at", std::to_string(from)},
          {"limit", std::to_string(PageLimit(limit))},
      };
    }
    return CallPlatform(ctx, client_.get(), {kDomainsAPILabel, "get_domains"}, request,
                        DecodeDomainsPage);
  }

  const std::optional<DomainsRequest>& Prepared() const override { return request_; }

 private:
  std::optional<DomainsRequest> request_;
  std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<DomainsAPI> NewDomainsAPI() { return std::make_shared<DomainsAPIClient>(); }

}  // namespace agent::rest
