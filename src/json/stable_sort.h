#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace agent::json {

/// The order of map keys: bytes compared as unsigned values, which is std::string's order. Most
/// keys of an object differ in their first byte, which is compared without a call.
inline bool KeyLess(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

/// A stable sort for the small ranges of object members: insertion sort, which needs no buffer
/// and leaves sorted input untouched, up to a few dozen elements; std::stable_sort beyond.
template <class Range, class Less>
void StableSort(Range& range, Less less) {
  constexpr std::size_t kInsertionSortLimit = 32;
  if (range.size() > kInsertionSortLimit) {
    std::stable_sort(range.begin(), range.end(), less);
    return;
  }
  for (std::size_t i = 1; i < range.size(); ++i) {
    if (!less(range[i], range[i - 1])) continue;
    auto moving = std::move(range[i]);
    std::size_t j = i;
    for (; j > 0 && less(moving, range[j - 1]); --j) range[j] = std::move(range[j - 1]);
    range[j] = std::move(moving);
  }
}

}  // namespace agent::json
