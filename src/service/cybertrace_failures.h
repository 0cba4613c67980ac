#pragma once

#include <vector>

#include "base/error.h"
#include "domain/cybertrace.h"
#include "domain/errors.h"

namespace agent::service {

/// The indicators of request `sent` that count as failed after it returned `error`, each named
/// by its id:
/// - a partial answer that names refused indicators: those, with CyberTrace's reason. Each
///   refusal is matched to the next sent indicator with that value not matched yet, so a value
///   sent twice and refused twice fails both; a refusal of a value whose indicators are all
///   matched already adds nothing;
/// - any other error, a partial answer naming nothing included: every sent indicator, with the
///   error's text.
///
/// Fails, with `error` as the cause, when a failed indicator cannot be named: its id is not a
/// UUID, or a refusal names a value that was not sent (CyberTrace normalised it). Reporting
/// fewer failures would count unnamed refused indicators as delivered; the caller fails its
/// whole batch instead.
Result<std::vector<domain::IndicatorError>> FailuresOf(
    const Error& error, const std::vector<domain::CTIndicator>& sent);

}  // namespace agent::service
