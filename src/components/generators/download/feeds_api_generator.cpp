/*
 * Supplies the feeds-specific steps of the shared APIDownloadGenerator template and declares the
 * finished generator to the runtime with a factory and a probe. Page size and order come from the
 * pagination nested in the filter; the order also goes into the API query, so the request and the
 * cutting of its pages follow one setting. Indicators that arrive without an update time are given
 * one in place.
 */
#include "components/generators/download/feeds_api_generator.h"

#include "components/client_options.h"
#include "runtime/declare.h"

namespace agent::components {

Result<std::shared_ptr<service::FeedsService>> FeedsAPIDownload::NewService(
    const Config& config, const runtime::Dependencies& deps) {
  const FeedsAPIRequestParams& filter = config.GetFilter();
  return service::NewFeedsService(
      service::FeedsAPIOptions{.client = ClientOptionsOf(config.GetServer()),
                               .query = {.path = filter.path,
                                         .fields = filter.fields,
                                         .types = filter.types,
                                         .actions = filter.actions,
                                         .direction = filter.pagination.direction}},
      deps.feeds, deps.feeds_state);
}

Paging FeedsAPIDownload::PagingOf(const Config& config) {
  return components::PagingOf(config.GetFilter().pagination);
}

StateRead<FeedsAPIDownload::State> FeedsAPIDownload::ReadState(Service& feeds, const Context& ctx) {
  service::StateCheck check = feeds.CheckState(ctx);
  // The check carries state and error as separate optionals, so both are forwarded as they are;
  // choosing one would drop a state that came along with an error.
  return {std::move(check.state), std::move(check.error)};
}

Result<std::vector<domain::FeedIndicator>> FeedsAPIDownload::RequestPage(Service& feeds,
                                                                         const Context& ctx,
                                                                         std::int64_t from,
                                                                         std::int64_t limit) {
  return feeds.RequestFeeds(ctx, from, limit);
}

// Changes the page in place and returns how many items it touched. With `time` 50, update times
// 40, 0, -1 become 40, 50, 50 and the result is 2.
std::size_t FeedsAPIDownload::StampUndated(std::vector<Item>& page, std::int64_t time) {
  std::size_t stamped = 0;
  for (Item& indicator : page) {
    // Zero and negative times both count as missing, the same test CutPage uses when it looks for
    // the newest time.
    if (indicator.UpdatedAt > 0) continue;
    indicator.UpdatedAt = time;
    ++stamped;
  }
  return stamped;
}

std::unique_ptr<FeedsAPIGenerator> NewFeedsAPIGenerator(runtime::Dependencies deps) {
  return std::make_unique<FeedsAPIGenerator>(std::move(deps));
}

runtime::Declaration FeedsAPIGeneratorDeclaration() {
  return runtime::Declare<FeedsAPIGeneratorCfg>({
      .source_name = kFeedsAPIGeneratorSourceName,
      .make = [](const runtime::Dependencies& deps)
          -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        return NewFeedsAPIGenerator(deps);
      },
      .probe = [](const FeedsAPIGeneratorCfg& cfg) -> runtime::Probe {
        return runtime::HttpProbe{.product = "feeds API",
                                  .server = cfg.server,
                                  .path = "/api/v2/feeds/tree",
                                  .query = {}};
      },
  });
}

}  // namespace agent::components
