#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace agent::sandbox {

/// The standard reason phrase of an HTTP status ("Bad Gateway"), or "Error" for unknown codes.
std::string_view ReasonPhrase(int status);

/// The platform's failure body: {"message":"Unauthorized","status":401}, with "description"
/// when one is given.
std::string ApiErrorBody(int status, std::string_view description = {});

void ReplyJson(httplib::Response& res, std::string body, int status = 200);
void ReplyApiError(httplib::Response& res, int status, std::string_view description = {});

}  // namespace agent::sandbox
