#pragma once

#include <chrono>
#include <random>

namespace agent::rest {

/// The wait before extra attempt `retry` (0 for the first retry): a random time between half of
/// and all of min(`max_wait`, `min_wait` × 2^retry), never less than `min_wait`. A negative
/// `max_wait` means no cap.
std::chrono::nanoseconds RetryWait(int retry, std::chrono::nanoseconds min_wait,
                                   std::chrono::nanoseconds max_wait, std::mt19937_64& random);

}  // namespace agent::rest
