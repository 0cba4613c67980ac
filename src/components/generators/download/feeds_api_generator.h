#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "components/generators/download/api_download_generator.h"
#include "components/generators/download/feeds_api_generator_cfg.h"
#include "runtime/declaration.h"
#include "service/feeds_service.h"

namespace agent::components {

inline constexpr std::string_view kFeedsAPIGeneratorSourceName = "feeds_api_generator";

/// The indicator download: before every page the feed catalogue is checked, so a changed
/// catalogue restarts the download from the beginning.
struct FeedsAPIDownload {
  using Service = service::FeedsService;
  using Config = FeedsAPIGeneratorCfg;
  using State = domain::FeedsState;
  using Item = domain::FeedIndicator;

  static constexpr DownloadTexts kTexts{
      .trace = "components.FeedsAPIGenerator.Run",
      .api = rest::kFeedsAPILabel,
      .caught_up = "no feeds received from api",
      .send_failed = "failed to save feed indicators",
      .state_failed = "failed to update feeds state",
      .progress = "stored",
      .run_overflow =
          "indicators of one update time fill a whole page, more of that time may "
          "be missed",
      .undated = "indicators without an update time are stored at the time of their page",
  };

  static Result<std::shared_ptr<Service>> NewService(const Config& config,
                                                     const runtime::Dependencies& deps);
  static Paging PagingOf(const Config& config);
  static StateRead<State> ReadState(Service& feeds, const Context& ctx);
  static Result<std::vector<Item>> RequestPage(Service& feeds, const Context& ctx,
                                               std::int64_t from, std::int64_t limit);
  /// Indicators without a time are stored and replayed at `time`; their bodies keep the null.
  static std::size_t StampUndated(std::vector<Item>& page, std::int64_t time);
};

/// Downloads indicators page by page after the download cursor and sends each page down the
/// pipeline (to the feeds DB sink); the cursor advances only once the page is acknowledged.
using FeedsAPIGenerator = APIDownloadGenerator<FeedsAPIDownload>;

std::unique_ptr<FeedsAPIGenerator> NewFeedsAPIGenerator(runtime::Dependencies deps);

/// "agent#FeedsAPIGenerator": every node gets its own feeds API client and service over the shared
/// repositories; the check asks the API for the feed catalogue.
runtime::Declaration FeedsAPIGeneratorDeclaration();

}  // namespace agent::components
