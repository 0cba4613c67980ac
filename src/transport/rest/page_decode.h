#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/feed_indicator.h"
#include "transport/rest/domains_api.h"
#include "transport/rest/feeds_api.h"

// Decoding of the platform's answers. Each takes the whole body and fails as a whole: a page
// with one undecodable element, or with a malformed value anywhere (also in a member that is
// never read), yields no records at all.
namespace agent::rest {

/// Deepest nesting of arrays and objects accepted in an answer; deeper input is refused before
/// it is parsed, so a hostile peer cannot make a decoder recurse without bound.
inline constexpr std::size_t kMaxNesting = 128;

/// A JSON array of indicator objects. Each object's bytes are kept as its body, exactly as
/// received; null elements are skipped.
Result<std::vector<domain::FeedIndicator>> DecodeFeedsPage(std::string_view body);

/// The feed catalogue object.
Result<FeedsTree> DecodeFeedsTree(std::string_view body);

/// A JSON array of domain objects.
Result<std::vector<Domain>> DecodeDomainsPage(std::string_view body);

/// A UUID in any of its standard text forms: canonical, "urn:uuid:" prefixed, in braces, or 32
/// hex digits without hyphens.
Result<domain::UUID> ParseAnyUUID(std::string_view text);

}  // namespace agent::rest
