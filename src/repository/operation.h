#pragma once

#include "repository/session.h"
#include "tools/context/context.h"

namespace agent::repository {

/// One repository operation: a session whose context adds the operation time limit to the
/// caller's, cancelled when the operation returns.
class Operation {
 public:
  Operation(const Context& caller, std::shared_ptr<Database> db);
  ~Operation() { cancel_(); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  const Session& session() const { return session_; }

 private:
  CancelFunc cancel_;
  Session session_;
};

}  // namespace agent::repository
