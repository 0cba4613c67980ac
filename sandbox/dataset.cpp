/*
 * Builds the emulated data set from one seed and picks the timestamps given to later changes.
 */
#include "sandbox/dataset.h"

#include <algorithm>
#include <chrono>

namespace agent::sandbox {

// Members are built in declaration order, so catalogue_ has to stay declared ahead of indicators_,
// which reads its generated feeds.
Dataset::Dataset(const DatasetOptions& options)
    : seed_(options.seed),
      catalogue_(options.seed),
      indicators_(options.seed, options.indicators, catalogue_.generated_feeds()),
      domains_(options.seed, options.domains),
      quirks_(options.quirks) {}

std::int64_t ChangeTime(std::optional<std::int64_t> requested, std::int64_t latest) {
  if (requested) return *requested;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // With a clock at 400 and latest at 500 this gives 501.
  return std::max<std::int64_t>(now, latest + 1);
}

}  // namespace agent::sandbox
