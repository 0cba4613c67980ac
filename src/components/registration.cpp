#include "components/registration.h"

namespace agent::components {

void RegisterComponents(runtime::Registry& registry, const Dependencies& deps) {
  (void)registry;
  (void)deps;
}

}  // namespace agent::components
