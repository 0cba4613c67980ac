#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace agent::rest {

/// "requests are refused during a configuration check".
const Error& ErrRequestsRefused();

/// While an instance lives, no client of this process sends anything: Execute fails at once with
/// ErrRequestsRefused and the request is noted. `agentctl check` holds one while the nodes are
/// initialised, so that a component whose Init would reach its server, and perhaps change
/// something there, cannot do so whatever it was written to do. One instance at a time.
class RefuseRequests {
 public:
  RefuseRequests();
  ~RefuseRequests();
  RefuseRequests(const RefuseRequests&) = delete;
  RefuseRequests& operator=(const RefuseRequests&) = delete;

  /// The requests refused so far, as "METHOD address" with credentials left out.
  std::vector<std::string> Refused() const;
};

/// Notes `request` and returns true while requests are refused.
bool RefuseRequest(const std::string& request);

}  // namespace agent::rest
