#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "components/generators/download/api_download_generator.h"
#include "components/generators/download/domains_api_generator_cfg.h"
#include "runtime/declaration.h"
#include "service/domains_service.h"

namespace agent::components {

inline constexpr std::string_view kDomainsAPIGeneratorSourceName = "domains_api_generator";

/// The categorised-domains download.
struct DomainsAPIDownload {
  using Service = service::DomainsService;
  using Config = DomainsAPIGeneratorCfg;
  using State = domain::DomainsState;
  using Item = Domain;

  static constexpr DownloadTexts kTexts{
      .trace = "components.DomainsAPIGenerator.Run",
      .api = rest::kDomainsAPILabel,
      .caught_up = "no domains received from api",
      .send_failed = "failed to send domains",
      .state_failed = "failed to update domains state",
      .progress = "processed",
      .run_overflow =
          "domains of one update time fill a whole page, more of that time may be "
          "missed",
      .undated = "",
  };

  static Result<std::shared_ptr<Service>> NewService(const Config& config,
                                                     const runtime::Dependencies& deps);
  static Paging PagingOf(const Config& config);
  static StateRead<State> ReadState(Service& domains, const Context& ctx);
  static Result<std::vector<Item>> RequestPage(Service& domains, const Context& ctx,
                                               std::int64_t from, std::int64_t limit);
  /// Domains go straight to the pipeline's sink, never read back after a cursor: their times
  /// stay as the platform sent them.
  static std::size_t StampUndated(std::vector<Item>& /*page*/, std::int64_t /*time*/) { return 0; }
};

/// Downloads categorised domains page by page after the domains cursor and streams each page to
/// the pipeline's sink; the cursor advances only once the page is acknowledged.
using DomainsAPIGenerator = APIDownloadGenerator<DomainsAPIDownload>;

std::unique_ptr<DomainsAPIGenerator> NewDomainsAPIGenerator(runtime::Dependencies deps);

/// "agent#DomainsAPIGenerator": every node gets its own domains API client and service over the
/// shared repositories; the check asks the API for one domain.
runtime::Declaration DomainsAPIGeneratorDeclaration();

}  // namespace agent::components
