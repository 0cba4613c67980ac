// libFuzzer entry for record decoding and flattening (built with -DAGENT_FUZZ=ON and clang).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/flatter/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      agent::flatter::fuzz::CheckInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
