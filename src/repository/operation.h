#pragma once

#include <string>

#include "base/context.h"
#include "repository/session.h"
#include "tools/tracer/tracer.h"

namespace agent::repository {

/// One repository operation: an event named `name` on the caller's trace, and a session whose
/// context adds the operation time limit to the caller's. Both end when the operation returns.
class Operation {
 public:
  Operation(const Context& caller, std::shared_ptr<Database> db, std::string name);
  ~Operation() { cancel_(); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  const Session& session() const { return session_; }

 private:
  tracer::ScopedEvent event_;
  CancelFunc cancel_;
  Session session_;
};

}  // namespace agent::repository
