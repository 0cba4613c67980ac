// libFuzzer entry for record decoding and flattening (built with -DAGENT_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>

#include "support/fuzz.h"
#include "tools/flatter/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return agent::testing::FuzzOne(data, size, agent::flatter::fuzz::CheckInput);
}
