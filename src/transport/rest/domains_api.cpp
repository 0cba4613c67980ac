#include "transport/rest/domains_api.h"

#include "json/json.h"
#include "transport/rest/api_error.h"
#include "transport/rest/call.h"
#include "transport/rest/client.h"
#include "transport/rest/feeds_api.h"
#include "transport/rest/page_decode.h"

namespace agent {
namespace {

void AppendField(std::string& out, std::string_view key, std::string_view text) {
  json::AppendQuoted(out, key);
  out += ':';
  json::AppendQuoted(out, text);
}

void AppendField(std::string& out, std::string_view key, std::uint64_t number) {
  json::AppendQuoted(out, key);
  out += ':';
  out += std::to_string(number);
}

}  // namespace

void RenderJSON(std::string& out, const Domain& domain) {
  out += "{\"categories\":[";
  for (std::size_t i = 0; i < domain.Categories.size(); ++i) {
    const DomainsCategory& category = domain.Categories[i];
    if (i > 0) out += ',';
    out += '{';
    AppendField(out, "description", category.Description);
    out += ',';
    AppendField(out, "group_id", category.GroupID);
    out += ',';
    AppendField(out, "group_name", category.GroupName);
    out += ',';
    AppendField(out, "id", category.ID);
    out += ',';
    AppendField(out, "name", category.Name);
    out += '}';
  }
  out += "],";
  AppendField(out, "fqdn", domain.Fqdn);
  out += ',';
  AppendField(out, "last_categorized_at", domain.LastCategorizedAt);
  out += ',';
  AppendField(out, "original_fqdn", domain.OriginalFqdn);
  out += ',';
  AppendField(out, "updated_at", domain.UpdatedAt);
  out += '}';
}

}  // namespace agent

namespace agent::rest {
namespace {

constexpr std::string_view kDomainsPath = "/api/v1/collections/domains-categories/plain";

class DomainsAPIClient final : public DomainsAPI {
 public:
  Status Init(const config::ServerCfg& server, const config::Pagination& pagination) override {
    if (request_) return {};
    AGENT_TRY_ASSIGN(auto direction, domain::NewEnum<domain::SortingDirection>(
                                         domain::NewSortingDirection, pagination.direction));
    request_ =
        DomainsRequest{.DirectionSort = std::move(direction), .Limit = PageLimit(pagination.limit)};
    ClientOptions options = OptionsFromServerCfg(server);
    options.max_body_bytes = kMaxPlatformBodyBytes;
    AGENT_TRY_ASSIGN(client_, NewClient(std::move(options)));
    return {};
  }

  Result<std::vector<Domain>> GetDomains(const Context& ctx, std::int64_t from) override {
    Request request;
    request.path = std::string(kDomainsPath);
    if (request_) {
      request.query = {
          {"direction_sort", request_->DirectionSort.String()},
          {"updated_at", std::to_string(from)},
          {"limit", std::to_string(request_->Limit)},
      };
    }
    std::vector<Domain> page;
    const Decoders decoders{
        .decode = [&page](const Response& response) -> Status {
          AGENT_TRY_ASSIGN(page, DecodeDomainsPage(response.body));
          return {};
        },
        .error = PlatformError,
    };
    AGENT_TRY(Call(ctx, client_.get(), {kDomainsAPILabel, "get_domains"}, request, decoders));
    return page;
  }

  const std::optional<DomainsRequest>& Prepared() const override { return request_; }

 private:
  std::optional<DomainsRequest> request_;
  std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<DomainsAPI> NewDomainsAPI() { return std::make_shared<DomainsAPIClient>(); }

}  // namespace agent::rest
