#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/enums.h"
#include "transport/rest/options.h"
#include "transport/rest/page_limit.h"

namespace agent {

/// One category of a categorised domain.
struct DomainsCategory {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Description;
  std::string GroupName;
  std::uint64_t GroupID = 0;

  friend bool operator==(const DomainsCategory&, const DomainsCategory&) = default;
};

/// A categorised domain as the domains API sends it.
struct Domain {
  std::string Fqdn;
  std::string OriginalFqdn;
  std::vector<DomainsCategory> Categories;
  /// Time of the last change, microseconds since the epoch; the download cursor.
  std::uint64_t UpdatedAt = 0;
  std::uint64_t LastCategorizedAt = 0;

  friend bool operator==(const Domain&, const Domain&) = default;
};

/// The domain's JSON form, with the keys of the domains API; lets the runtime's sinks write it.
void RenderJSON(std::string& out, const Domain& domain);

}  // namespace agent

namespace agent::rest {

inline constexpr std::string_view kDomainsAPILabel = "domains_api";

/// The request parameters prepared at Init.
struct DomainsRequest {
  domain::SortingDirection DirectionSort;
};

/// The platform's domains API: pages of categorised domains after a numeric cursor.
class DomainsAPI {
 public:
  virtual ~DomainsAPI() = default;

  /// Prepares the order of the pages (`direction`, "ASC" or "DESC" in any letter case) and the
  /// client; only the first call does anything.
  virtual Status Init(const ClientOptions& client, std::string_view direction) = 0;
  /// One page of at most `limit` domains changed after `from` (microseconds since the epoch),
  /// in the order received; a limit outside 1 to 1000 asks for 1000 (PageLimit).
  virtual Result<std::vector<Domain>> GetDomains(const Context& ctx, std::int64_t from,
                                                 std::int64_t limit) = 0;
  /// The prepared parameters; absent before Init.
  virtual const std::optional<DomainsRequest>& Prepared() const = 0;
};

/// A domains API that is not usable until its Init has run.
std::shared_ptr<DomainsAPI> NewDomainsAPI();

}  // namespace agent::rest
