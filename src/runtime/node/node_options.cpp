#include "runtime/node/node_options.h"

#include <malloc.h>

#include <exception>

namespace agent::runtime {

void AfterMessage(const NodeOptions& options) {
  if (options.release_memory_after_message) malloc_trim(0);
}

std::optional<Error> CatchComponentFailure(std::string_view operation,
                                           const std::function<void()>& call) {
  try {
    call();
    return std::nullopt;
  } catch (const std::exception& e) {
    return Errorf("{}: exception: {}", operation, e.what());
  } catch (...) {
    return Errorf("{}: unknown exception", operation);
  }
}

}  // namespace agent::runtime
