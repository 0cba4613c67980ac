#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/repositories.h"
#include "transport/rest/domains_api.h"

namespace agent::service {

/// Joins the domains API and the domains download state.
class DomainsService {
 public:
  virtual ~DomainsService() = default;

  /// The download state, created when missing.
  virtual Result<domain::DomainsState> GetState(const Context& ctx) = 0;
  virtual Status UpdateState(const Context& ctx, const domain::DomainsState& state) = 0;
  /// One page of at most `limit` domains from the platform after `from`.
  virtual Result<std::vector<Domain>> RequestDomains(const Context& ctx, std::int64_t from,
                                                     std::int64_t limit) = 0;
};

/// How a domains service reaches the domains API: the server and the order of the pages
/// ("ASC" or "DESC").
struct DomainsAPIOptions {
  rest::ClientOptions client;
  std::string direction = "ASC";
};

/// A service over the domains download state that downloads from the domains API as `api` says,
/// with a client of its own; fails as the client's Init does. Sends nothing.
Result<std::shared_ptr<DomainsService>> NewDomainsService(
    const DomainsAPIOptions& api, std::shared_ptr<domain::DomainsStateRepo> state);

}  // namespace agent::service
