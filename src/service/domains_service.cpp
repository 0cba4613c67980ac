/*
 * Joins the domains API client and the repository of the download state behind one service. Each
 * method forwards to one of the two and returns its result unchanged, so storing progress after a
 * page is left to the caller.
 */
#include "service/domains_service.h"

namespace agent::service {
namespace {

class DomainsServiceImpl final : public DomainsService {
 public:
  DomainsServiceImpl(std::shared_ptr<rest::DomainsAPI> api,
                     std::shared_ptr<domain::DomainsStateRepo> state)
      : api_(std::move(api)), state_(std::move(state)) {}

  Result<domain::DomainsState> GetState(const Context& ctx) override { return state_->Get(ctx); }
  Status UpdateState(const Context& ctx, const domain::DomainsState& state) override {
    return state_->Save(ctx, state);
  }
  Result<std::vector<Domain>> RequestDomains(const Context& ctx, std::int64_t from,
                                             std::int64_t limit) override {
    return api_->GetDomains(ctx, from, limit);
  }

 private:
  std::shared_ptr<rest::DomainsAPI> api_;
  std::shared_ptr<domain::DomainsStateRepo> state_;
};

}  // namespace

Result<std::shared_ptr<DomainsService>> NewDomainsService(
    const DomainsAPIOptions& api, std::shared_ptr<domain::DomainsStateRepo> state) {
  auto client = rest::NewDomainsAPI();
  // Init must succeed before the client is handed over; on failure its error is returned and no
  // service is created.
  AGENT_TRY(client->Init(api.client, api.direction));
  return std::make_shared<DomainsServiceImpl>(std::move(client), std::move(state));
}

}  // namespace agent::service
