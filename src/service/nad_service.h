#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/nad.h"
#include "json/value.h"
#include "transport/rest/nad_api.h"

namespace agent::service {

/// Keeps one dynamic reputation list of a NAD server in step with a batch of records: makes
/// sure the list exists, then adds the values of created and updated indicators and removes
/// those of deleted ones. Holds no state besides its API client, its own, so one object serves
/// any number of concurrent batches.
class NADService {
 public:
  virtual ~NADService() = default;

  /// Brings `list` up to date with `records` (record maps with a text "value" and a text
  /// "action", CREATE, UPDATE or DELETE in any letter case):
  /// 1. looks the list up by name (first page of the search only) and creates it when no entry
  ///    has exactly its name; a creation answered "nad list already exists" is a success;
  /// 2. checks every record before anything is sent, so one bad record fails the whole batch;
  /// 3. sends one addition request, then one removal request, each only when it has values.
  ///
  /// A value that several records of the batch name goes where the last of them puts it: a
  /// value deleted and then created again within one batch stays on the list.
  virtual Status Send(const Context& ctx, const domain::NADList& list,
                      const json::List& records) = 0;
};

/// What a batch asks of a list: the values to add, then the values to remove.
struct NADChanges {
  std::vector<domain::NADIndicator> additions;
  std::vector<std::string> removals;
};

/// Sorts the values of `records` as Send does before it sends them: every record is checked
/// first, in batch order (ErrMissingValue, ErrMissingAction or the invalid-enumeration error,
/// wrapped with the record's position), so one bad record fails the whole batch; DELETE removes
/// its value, CREATE and UPDATE add it; a value named more than once goes where its last record
/// puts it.
Result<NADChanges> SortNADChanges(const json::List& records);

/// A service with a client of its own for the NAD server that `client` describes; fails as the
/// client does (an address it cannot use, credentials it cannot send). Sends nothing.
Result<std::shared_ptr<NADService>> NewNADService(const rest::ClientOptions& client);

/// "missing indicator value": a record without a text "value" (wrapped with its position).
const Error& ErrMissingValue();
/// "missing indicator action": a record without a text "action" (wrapped with its position).
const Error& ErrMissingAction();

}  // namespace agent::service
