#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/cybertrace.h"
#include "domain/errors.h"
#include "transport/rest/options.h"

namespace agent::rest {

/// The API label of CyberTrace in logs, metrics and dump file names.
inline constexpr std::string_view kCyberTraceAPILabel = "cybertrace_api";

/// What a partial answer (202) returns: its first entry's status as the message and the
/// indicators refused in all of its entries as the data. A partial answer that names no refused
/// indicator (no body, no entries, entries without refusals) carries no data; whoever sent the
/// request cannot tell which indicators went in and must count all of them as refused.
using CTPartialError = domain::AppError<std::vector<domain::CTErrorIndicator>>;

/// The message of a partial answer that has no entry to take a status from.
inline constexpr std::string_view kPartialWithoutEntries = "partial answer without entries";

/// CyberTrace's supplier API ("/api/1.1/suppliers"): suppliers, and the indicators of a supplier.
/// A failed answer returns the first CTError of its body, or one made of the status line.
class CyberTraceAPI {
 public:
  virtual ~CyberTraceAPI() = default;

  /// Puts (adds or replaces) `indicators` of `supplier`. Nothing is sent for none. A partial
  /// answer returns a CTPartialError.
  virtual Status CreateIndicators(const Context& ctx, const domain::CTSupplier& supplier,
                                  const std::vector<domain::CTIndicator>& indicators) = 0;
  virtual Status CreateSupplier(const Context& ctx, const domain::CTSupplier& supplier) = 0;
  /// Deletes `indicators` of `supplier`, as CreateIndicators puts them.
  virtual Status DeleteIndicators(const Context& ctx, const domain::CTSupplier& supplier,
                                  const std::vector<domain::CTIndicator>& indicators) = 0;
  /// Deletes the supplier with every indicator it holds.
  virtual Status DeleteSupplier(const Context& ctx, const domain::CTSupplier& supplier) = 0;
  virtual Result<std::vector<domain::CTSupplier>> GetSuppliers(const Context& ctx) = 0;
  /// Builds the HTTP client from `client`, replacing the one held; on failure keeps it.
  /// The supplier names given to the other methods go into request paths unchanged: callers
  /// pass only names they have checked.
  virtual Status Init(const ClientOptions& client) = 0;
};

/// A client that is not usable until its Init has run.
std::shared_ptr<CyberTraceAPI> NewCyberTraceAPI();

/// Fails unless `name` is a supplier name CyberTrace accepts: not empty, Latin letters, digits,
/// '-' and '_' only. Such a name is also safe in a request path: it cannot add or climb a
/// segment, start a query or a fragment.
Status CheckSupplierName(std::string_view name);

}  // namespace agent::rest
