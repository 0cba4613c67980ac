/*
 * Supplies the domains-specific steps of the shared APIDownloadGenerator template and declares the
 * finished generator to the runtime. The static methods build the service, translate the paging
 * settings, read the cursor state and request one page. They keep no data of their own: each works
 * only on the config, dependencies or service passed in.
 */
#include "components/generators/download/domains_api_generator.h"

#include "components/client_options.h"
#include "runtime/declare.h"

namespace agent::components {

Result<std::shared_ptr<service::DomainsService>> DomainsAPIDownload::NewService(
    const Config& config, const runtime::Dependencies& deps) {
  return service::NewDomainsService(
      service::DomainsAPIOptions{.client = ClientOptionsOf(config.GetServer()),
                                 .direction = config.GetPagination().direction},
      deps.domains_state);
}

Paging DomainsAPIDownload::PagingOf(const Config& config) {
  // The qualification is needed: inside this struct the bare name finds the member, which takes a
  // Config and hides the namespace function.
  return components::PagingOf(config.GetPagination());
}

StateRead<DomainsAPIDownload::State> DomainsAPIDownload::ReadState(Service& domains,
                                                                   const Context& ctx) {
  auto state = domains.GetState(ctx);
  // Exactly one side of the result is filled: a failed read gives an error and no state, a good
  // one a state and no error.
  if (!state) return {std::nullopt, state.error()};
  return {*std::move(state), std::nullopt};
}

Result<std::vector<Domain>> DomainsAPIDownload::RequestPage(Service& domains, const Context& ctx,
                                                            std::int64_t from, std::int64_t limit) {
  return domains.RequestDomains(ctx, from, limit);
}

std::unique_ptr<DomainsAPIGenerator> NewDomainsAPIGenerator(runtime::Dependencies deps) {
  return std::make_unique<DomainsAPIGenerator>(std::move(deps));
}

runtime::Declaration DomainsAPIGeneratorDeclaration() {
  return runtime::Declare<DomainsAPIGeneratorCfg>({
      .source_name = kDomainsAPIGeneratorSourceName,
      .make = [](const runtime::Dependencies& deps)
          -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        return NewDomainsAPIGenerator(deps);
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
