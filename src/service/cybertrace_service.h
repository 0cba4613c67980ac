#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/cybertrace.h"
#include "domain/errors.h"
#include "json/value.h"
#include "transport/rest/cybertrace_api.h"

namespace agent::service {

/// What a CyberTrace delivery reports when CyberTrace refused some or all indicators of a batch:
/// one failure per refused indicator, so that only those are recorded for the resend.
using RefusedIndicators = domain::AppError<std::vector<domain::IndicatorError>>;

/// Delivers batches of records to one CyberTrace supplier. Holds no state between calls, so
/// several deliveries may run at once.
class CyberTraceService {
 public:
  virtual ~CyberTraceService() = default;

  /// Deletes `supplier` with every indicator it holds; the next Send creates it again.
  virtual Status DeleteSupplier(const Context& ctx, const domain::CTSupplier& supplier) = 0;

  /// Makes sure `supplier` exists (creating it when the list lacks it), then puts the records
  /// whose "action" is CREATE or UPDATE, with their context from `columns`, and deletes those
  /// whose action is DELETE: both requests are always made, puts first. A value that several
  /// records name is sent once, as the last of them says.
  ///
  /// Success when everything went in. RefusedIndicators when CyberTrace refused or failed some
  /// or all of them. A plain error when the supplier could not be looked up or created, when a
  /// record lacks a text "id", "value" or "action" or names an unknown action (nothing is sent
  /// then), or when a failed indicator cannot be named by its id: the whole batch failed.
  virtual Status Send(const Context& ctx, const domain::CTSupplier& supplier,
                      const json::List& records, const std::vector<std::string>& columns) = 0;
};

/// The indicators of a batch as Send sends them: those to put, with their context from the
/// columns, and those to delete, without context.
struct CyberTraceRequests {
  std::vector<domain::CTIndicator> puts;
  std::vector<domain::CTIndicator> deletes;
};

/// Sorts `records` into the two requests as Send does before it sends anything: a record without
/// a text "id" ("no cyber trace indicator id"), "value" ("no cyber trace indicator value") or
/// "action" ("no cyber trace feed action"), or with an unknown action, fails the whole batch. A
/// value that several records name is sent once, as the last of them says.
Result<CyberTraceRequests> SortCyberTraceRequests(const json::List& records,
                                                  const std::vector<std::string>& columns);

/// A service with a client of its own for the CyberTrace server that `client` describes; fails
/// as the client does. Sends nothing.
Result<std::shared_ptr<CyberTraceService>> NewCyberTraceService(const rest::ClientOptions& client);

}  // namespace agent::service
