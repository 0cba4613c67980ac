#include "components/generators/download/feeds_api_generator.h"
#include "runtime/declare.h"

namespace agent::components {

Status FeedsAPIDownload::InitAPI(Service& feeds, const Config& config) {
  return feeds.GetAPI().Init(config.GetServer(), config.GetFilter());
}

StateRead<FeedsAPIDownload::State> FeedsAPIDownload::ReadState(Service& feeds, const Context& ctx) {
  service::StateCheck check = feeds.CheckState(ctx);
  return {std::move(check.state), std::move(check.error)};
}

Paging FeedsAPIDownload::PagingOf(Service& feeds) {
  const auto& prepared = feeds.GetAPI().Prepared();
  if (!prepared) return Paging{};
  return Paging{.limit = prepared->Limit,
                .max_limit = rest::kMaxPageLimit,
                .ascending = prepared->DirectionSort.String() == "ASC"};
}

Result<std::vector<domain::FeedIndicator>> FeedsAPIDownload::RequestPage(Service& feeds,
                                                                         const Context& ctx,
                                                                         std::int64_t from,
                                                                         std::int64_t limit) {
  return feeds.RequestFeeds(ctx, from, limit);
}

std::size_t FeedsAPIDownload::StampUndated(std::vector<Item>& page, std::int64_t time) {
  std::size_t stamped = 0;
  for (Item& indicator : page) {
    if (indicator.UpdatedAt > 0) continue;
    indicator.UpdatedAt = time;
    ++stamped;
  }
  return stamped;
}

std::unique_ptr<FeedsAPIGenerator> NewFeedsAPIGenerator(
    std::shared_ptr<service::FeedsService> feeds) {
  return std::make_unique<FeedsAPIGenerator>(std::move(feeds));
}

runtime::Declaration FeedsAPIGeneratorDeclaration() {
  return runtime::Declare<FeedsAPIGeneratorCfg>({
      .source_name = kFeedsAPIGeneratorSourceName,
      .make = [](const runtime::Dependencies& deps)
          -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        return NewFeedsAPIGenerator(
            service::NewFeedsService(rest::NewFeedsAPI(), deps.feeds, deps.feeds_state));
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
