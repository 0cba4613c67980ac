#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "domain/repositories.h"
#include "transport/rest/domains_api.h"

namespace agent::service {

/// Joins the domains API and the domains download state.
class DomainsService {
 public:
  virtual ~DomainsService() = default;

  /// The domains API client, for the domains API generator to initialise.
  virtual rest::DomainsAPI& GetAPI() = 0;
  /// The download state, created when missing.
  virtual Result<domain::DomainsState> GetState(const Context& ctx) = 0;
  virtual Status UpdateState(const Context& ctx, const domain::DomainsState& state) = 0;
  /// One page of at most `limit` domains from the platform after `from`.
  virtual Result<std::vector<Domain>> RequestDomains(const Context& ctx, std::int64_t from,
                                                     std::int64_t limit) = 0;
};

std::shared_ptr<DomainsService> NewDomainsService(std::shared_ptr<rest::DomainsAPI> api,
                                                  std::shared_ptr<domain::DomainsStateRepo> state);

}  // namespace agent::service
