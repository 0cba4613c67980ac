#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/nad.h"
#include "transport/rest/options.h"

namespace agent::rest {

/// The API label of NAD's reputation-list API in logs, metrics and dump file names.
inline constexpr std::string_view kNADAPILabel = "nad_api";

/// NAD's reputation-list API ("/api/v2/replists"): list search and creation, and bulk addition
/// and removal of the values of a dynamic list reached by its external key.
///
/// Failed answers come back as domain::NADError (from NAD's error body, or made from the status
/// when the body holds none), logged, counted and dumped; a list that already exists is the
/// silent ErrNADListExists. Safe for concurrent calls once Init has run.
class NADAPI {
 public:
  virtual ~NADAPI() = default;

  /// Adds `indicators` to the dynamic list `key` in one request; nothing is sent for none.
  virtual Status CreateIndicators(const Context& ctx, std::string_view key,
                                  const std::vector<domain::NADIndicator>& indicators) = 0;
  /// Creates `list`; ErrNADListExists when NAD answers that a list of that name or key exists.
  virtual Status CreateList(const Context& ctx, const domain::NADList& list) = 0;
  /// Removes `values` from the dynamic list `key` in one request; nothing is sent for none.
  virtual Status DeleteIndicators(const Context& ctx, std::string_view key,
                                  const std::vector<std::string>& values) = 0;
  /// The first page of the lists whose name matches `search` as NAD searches; no further page
  /// is asked for. Nothing when the answer carried no JSON body.
  virtual Result<std::optional<domain::NADLists>> GetLists(const Context& ctx,
                                                           std::string_view search) = 0;
  /// Builds a new HTTP client from `client`, replacing an earlier one; on failure the earlier
  /// one stays. Call before any request, never while requests run.
  virtual Status Init(const ClientOptions& client) = 0;
};

/// An API without a client: every call is ErrNotInitialized until Init succeeds.
std::shared_ptr<NADAPI> NewNADAPI();

/// "nad list already exists": CreateList answered 409.
const Error& ErrNADListExists();

/// Success when NAD takes `key` as a list's external key: ASCII letters, digits, ".", "_" and
/// "-", neither "." nor "..". Such a key is also one path segment, as it must be: it goes into
/// the dynamic list's paths unescaped. NAD refuses any other key, so every request with it
/// would fail.
Status CheckExternalKey(std::string_view key);

/// Success when NAD takes `name` as a list's name: ASCII letters, digits, "_" and "-".
Status CheckListName(std::string_view name);

}  // namespace agent::rest
