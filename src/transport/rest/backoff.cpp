/*
 * Computes randomised, exponentially growing retry waits in saturating arithmetic.
 */
#include "transport/rest/backoff.h"

#include <algorithm>
#include <limits>

namespace agent::rest {

std::chrono::nanoseconds RetryWait(int retry, std::chrono::nanoseconds min_wait,
                                   std::chrono::nanoseconds max_wait, std::mt19937_64& random) {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr Rep kLimit = std::numeric_limits<Rep>::max();
  const Rep base = std::max<Rep>(min_wait.count(), 0);
  // min_wait × 2^retry, saturating instead of overflowing.
  Rep grown = base;
  for (int i = 0; i < retry && grown < kLimit; ++i) grown = grown > kLimit / 2 ? kLimit : grown * 2;
  // With a minimum of 1 s and a cap of 30 s, retry 3 draws from 4 to 8 s, and retry 6 is cut from
  // 64 s and draws from 15 to 30 s.
  const Rep ceiling = max_wait.count() < 0 ? grown : std::min(grown, max_wait.count());
  if (ceiling <= 0) return std::chrono::nanoseconds(base);
  std::uniform_int_distribution<Rep> jitter(ceiling / 2, ceiling);
  return std::chrono::nanoseconds(std::max(jitter(random), base));
}

}  // namespace agent::rest
