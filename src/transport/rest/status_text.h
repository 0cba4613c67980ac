#pragma once

#include <string_view>

namespace agent::rest {

/// The standard reason phrase of an HTTP status code ("Not Found" for 404); empty when unknown.
std::string_view StatusText(int code);

}  // namespace agent::rest
