#include "runtime/node/node_options.h"

#include <dlfcn.h>
#include <malloc.h>

#include <exception>

namespace agent::runtime {

namespace {

/// Hands freed memory back to the operating system. The agent runs on tcmalloc, whose free pages
/// malloc_trim cannot reach; builds without it (sanitizers, tests) use glibc's allocator.
void ReleaseFreeMemory() {
  using Release = void (*)();
  static const auto tcmalloc_release =
      reinterpret_cast<Release>(::dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory"));
  if (tcmalloc_release != nullptr) {
    tcmalloc_release();
  } else {
    malloc_trim(0);
  }
}

}  // namespace

void AfterMessage(const NodeOptions& options) {
  if (options.release_memory_after_message) ReleaseFreeMemory();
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
