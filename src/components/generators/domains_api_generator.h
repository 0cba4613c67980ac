#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "components/registration.h"
#include "runtime/component.h"
#include "runtime/registry.h"
#include "service/domains_service.h"
#include "tools/message/message.h"

namespace agent::components {

inline constexpr std::string_view kDomainsAPIGeneratorSourceName = "domains_api_generator";

/// Downloads categorised domains page by page after the domains cursor and streams each page to
/// the pipeline's sink; the cursor advances only once the page is acknowledged.
class DomainsAPIGenerator final : public runtime::GeneratorComponent {
 public:
  explicit DomainsAPIGenerator(std::shared_ptr<service::DomainsService> domains);

  Status Init(const config::GeneratorNode& config) override;
  void Generate(const Context& ctx, runtime::Queue& out) override;

 private:
  void Run(const Context& ctx, runtime::Queue& out);
  void HandleError(const Context& ctx, const Error& error,
                   std::optional<domain::DomainsState> state);

  std::shared_ptr<service::DomainsService> domains_;
  std::string name_;
  std::chrono::nanoseconds interval_{0};
  std::string support_;
  /// Domains acknowledged since the process started.
  std::uint64_t processed_ = 0;
  std::int64_t from_ = 0;
  message::QueuePtr success_ = std::make_shared<runtime::Queue>(1);
  message::QueuePtr errors_ = std::make_shared<runtime::Queue>(1);
};

std::unique_ptr<DomainsAPIGenerator> NewDomainsAPIGenerator(
    std::shared_ptr<service::DomainsService> domains);

/// Registers "domains_api_generator": every node gets its own domains API client and service
/// over the shared state repository.
void RegisterDomainsAPIGenerator(runtime::Registry& registry, const Dependencies& deps);

}  // namespace agent::components
