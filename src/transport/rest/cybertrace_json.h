#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/cybertrace.h"
#include "domain/errors.h"

// CyberTrace's JSON bodies. Every body is a JSON list. Decoding ignores keys a record does not
// name and leaves absent (or null) keys at their defaults; a named key of the wrong kind fails the
// whole body.
namespace agent::rest {

/// The creation body: a list holding the one supplier. "status" and "vendor" are left out when
/// empty; "confidence" is always written, as CyberTrace refuses a supplier without it.
std::string EncodeSupplier(const domain::CTSupplier& supplier);

/// A put or delete body: one object per indicator with "indicator", and "context" and "tags" when
/// not empty. The id stays inside the agent.
std::string EncodeIndicators(const std::vector<domain::CTIndicator>& indicators);

/// The supplier list.
Result<std::vector<domain::CTSupplier>> DecodeSuppliers(std::string_view body);

/// A list of status records, each with its refused indicators.
Result<domain::CTResponses> DecodeResponses(std::string_view body);
std::string EncodeResponses(const domain::CTResponses& responses);

/// A failure body: a list of {"status", "reason"}.
Result<domain::CTErrors> DecodeErrors(std::string_view body);

}  // namespace agent::rest
