// libFuzzer entry for the JSONPath parser and evaluator (built with -DAGENT_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>

#include "jsonpath/fuzz/fuzz_target.h"
#include "support/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return agent::testing::FuzzOne(data, size, agent::jsonpath::fuzz::CheckInput);
}
