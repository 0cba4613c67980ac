/*
 * Sets JSON bodies on requests and reads header facts from responses. IsJSON builds on MediaType
 * and that on HeaderValue, so a response without Content-Type yields empty text and counts as not
 * JSON.
 */
#include "transport/rest/message.h"

#include <algorithm>
#include <cctype>

#include "json/json.h"

namespace agent::rest {

void Request::SetJSONBody(std::string encoded) {
  body = std::move(encoded);
  // A type the caller chose earlier is kept.
  if (content_type.empty()) content_type = "application/json";
}

void Request::SetJSONBody(const json::Value& value) { SetJSONBody(json::Encode(value)); }

bool SameHeaderName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Response::HeaderValue(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameHeaderName(header.name, name)) return header.value;
  }
  return {};
}

std::string Response::MediaType() const {
  std::string_view value = HeaderValue("Content-Type");
  // Without a ';' find returns npos and the whole value stays. "Application/JSON ; charset=utf-8"
  // ends as "application/json".
  value = value.substr(0, value.find(';'));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::string media(value);
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return media;
}

bool Response::IsJSON() const {
  const std::string media = MediaType();
  return media == "application/json" || media.ends_with("+json");
}

}  // namespace agent::rest
