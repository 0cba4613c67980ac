/*
 * Builds the error text for indicators without a matching failure row, joining their ids with
 * commas.
 */
#include "domain/targets.h"

#include <fmt/format.h>

namespace agent::domain {

std::string UnknownFailures::Error() const {
  std::string ids;
  for (const auto& id : Ids) {
    if (!ids.empty()) ids += ", ";
    ids += id.String();
  }
  return fmt::format("no failure of target '{}' for {}", Target, ids);
}

}  // namespace agent::domain
