#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "components/registration.h"
#include "runtime/component.h"
#include "runtime/registry.h"
#include "service/feeds_service.h"
#include "tools/message/message.h"

namespace agent::components {

inline constexpr std::string_view kFeedsAPIGeneratorSourceName = "feeds_api_generator";

/// Downloads indicators page by page after the download cursor and sends each page down the
/// pipeline (to the feeds DB sink); the cursor advances only once the page is acknowledged.
/// Before every page the feed catalogue is checked, so a changed catalogue restarts the download
/// from the beginning.
class FeedsAPIGenerator final : public runtime::GeneratorComponent {
 public:
  explicit FeedsAPIGenerator(std::shared_ptr<service::FeedsService> feeds);

  Status Init(const config::GeneratorNode& config) override;
  void Generate(const Context& ctx, runtime::Queue& out) override;

 private:
  /// One run: pages until an empty page, an error or cancellation.
  void Run(const Context& ctx, runtime::Queue& out);
  /// Logs `error` with the support message and records its text in the download state.
  void HandleError(const Context& ctx, const Error& error, std::optional<domain::FeedsState> state);

  std::shared_ptr<service::FeedsService> feeds_;
  std::string name_;
  std::chrono::nanoseconds interval_{0};
  std::string support_;
  /// Indicators acknowledged since the process started.
  std::uint64_t processed_ = 0;
  std::int64_t from_ = 0;
  message::QueuePtr success_ = std::make_shared<runtime::Queue>(1);
  message::QueuePtr errors_ = std::make_shared<runtime::Queue>(1);
};

std::unique_ptr<FeedsAPIGenerator> NewFeedsAPIGenerator(
    std::shared_ptr<service::FeedsService> feeds);

/// Registers "feeds_api_generator": every node gets its own feeds API client and service over
/// the shared repositories.
void RegisterFeedsAPIGenerator(runtime::Registry& registry, const Dependencies& deps);

}  // namespace agent::components
