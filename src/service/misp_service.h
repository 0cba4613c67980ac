#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "json/value.h"
#include "service/misp_mapping.h"
#include "transport/rest/misp_api.h"

namespace agent::service {

/// Keeps a MISP server in step with the stored indicators: one event per indicator, with its
/// value as the main attribute, its related objects as further attributes and tags for its
/// feeds, malware, threat actors and the operator's own tags. CREATE builds the event, UPDATE
/// reconciles it (and builds it when MISP has none), DELETE marks it false positive (or
/// whitelisted, for a clean indicator) instead of removing anything. Every fact about the MISP
/// side is read from MISP during the call; the service keeps only its settings.
class MISPService {
 public:
  virtual ~MISPService() = default;

  /// Applies the records in order and stops at the first that fails, returning its error: the
  /// records before it stay applied in MISP, those after it are not attempted. Indicators MISP
  /// cannot hold (FILE, which has no attribute type) are skipped. Safe to call from several
  /// threads at once.
  virtual Status Send(const Context& ctx, const json::List& records) = 0;
};

/// What a MISP service is built from: its server and its tag settings.
struct MISPServiceOptions {
  rest::ClientOptions client;
  MispTagsPrefixes prefixes;
  /// Tags added to every event.
  std::vector<std::string> custom_tags;
};

/// A service with a client of its own for the MISP server of `options`; fails as the client
/// does. Sends nothing.
Result<std::shared_ptr<MISPService>> NewMISPService(MISPServiceOptions options);

/// A service that makes every exchange through `api`, with those tag settings.
std::shared_ptr<MISPService> NewMISPService(std::shared_ptr<rest::MISPAPI> api,
                                            MispTagsPrefixes prefixes,
                                            std::vector<std::string> custom_tags);

/// "misp unsupported action": a record whose action is none of CREATE, UPDATE and DELETE.
const Error& ErrMISPUnsupportedAction();

}  // namespace agent::service
