#include "components/generators/download/domains_api_generator.h"
#include "runtime/declare.h"

namespace agent::components {

Status DomainsAPIDownload::InitAPI(Service& domains, const Config& config) {
  return domains.GetAPI().Init(config.GetServer(), config.GetPagination());
}

StateRead<DomainsAPIDownload::State> DomainsAPIDownload::ReadState(Service& domains,
                                                                   const Context& ctx) {
  auto state = domains.GetState(ctx);
  if (!state) return {std::nullopt, state.error()};
  return {*std::move(state), std::nullopt};
}

Paging DomainsAPIDownload::PagingOf(Service& domains) {
  const auto& prepared = domains.GetAPI().Prepared();
  if (!prepared) return Paging{};
  return Paging{.limit = prepared->Limit,
                .max_limit = rest::kMaxPageLimit,
                .ascending = prepared->DirectionSort.String() == "ASC"};
}

Result<std::vector<Domain>> DomainsAPIDownload::RequestPage(Service& domains, const Context& ctx,
                                                            std::int64_t from, std::int64_t limit) {
  return domains.RequestDomains(ctx, from, limit);
}

std::unique_ptr<DomainsAPIGenerator> NewDomainsAPIGenerator(
    std::shared_ptr<service::DomainsService> domains) {
  return std::make_unique<DomainsAPIGenerator>(std::move(domains));
}

runtime::Declaration DomainsAPIGeneratorDeclaration() {
  return runtime::Declare<DomainsAPIGeneratorCfg>({
      .source_name = kDomainsAPIGeneratorSourceName,
      .make = [](const runtime::Dependencies& deps)
          -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        return NewDomainsAPIGenerator(
            service::NewDomainsService(rest::NewDomainsAPI(), deps.domains_state));
      },
      .probe = [](const DomainsAPIGeneratorCfg& cfg) -> runtime::Probe {
        return runtime::HttpProbe{.product = "domains API",
                                  .server = cfg.server,
                                  .path = "/api/v1/collections/domains-categories/plain",
                                  .query = {{"limit", "1"}}};
      },
  });
}

}  // namespace agent::components
