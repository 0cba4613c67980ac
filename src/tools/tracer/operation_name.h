#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace agent::tracer {

/// The name of the function at `location`, qualified by its namespaces and class below `agent`
/// and joined with dots, without return type, parameters or template arguments; for example
/// "rest.FeedsAPI.GetFeeds". A lambda is named after the function that encloses it.
std::string OperationName(const std::source_location& location);

/// The same for a compiler-written function signature such as
/// "agent::Status agent::rest::FeedsAPI::GetFeeds(const agent::Context&) const".
std::string OperationNameOf(std::string_view signature);

}  // namespace agent::tracer
