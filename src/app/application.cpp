#include "app/application.h"

namespace agent::app {
namespace {

class Agent final : public Application {
 public:
  Status Start(const Context&) override { return {}; }
  Status Stop(const Context&) override { return {}; }
};

}  // namespace

Result<std::unique_ptr<Application>> New(const std::string& config_path, const Options&) {
  (void)config_path;
  return std::make_unique<Agent>();
}

}  // namespace agent::app
