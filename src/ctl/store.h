#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "domain/repositories.h"
#include "domain/targets.h"
#include "repository/database.h"

namespace agent::ctl {

/// Where the agent's database is and how long to wait for its lock.
struct StoreOptions {
  /// The agent's working directory; the database is `db/db.sqlite` inside it.
  std::filesystem::path workdir = "workdir";
  /// How long one statement waits for a lock another process (the agent) holds.
  std::chrono::milliseconds lock_wait{10'000};
  /// Open the file for reading only, so that nothing of it changes.
  bool read_only = false;
};

/// The agent's database as agentctl uses it, while the agent runs or not.
class Store {
 public:
  /// Opens the existing database; a missing one or a file that is not an agent database is an
  /// error that says so.
  static Result<Store> Open(const StoreOptions& options);

  domain::TargetsRepo& Targets() const { return *targets_; }
  /// The stored indicators, read as the generators read them.
  domain::FeedsRepo& Feeds() const { return *feeds_; }

  /// Nothing when `name` is a delivery target with a cursor; otherwise an error that lists the
  /// known targets.
  Status RequireTarget(const Context& ctx, std::string_view name) const;

  /// `error` of a store operation as the operator should read it: a lock still held after the
  /// wait says how long was waited.
  Error Explain(const Error& error) const;

 private:
  Store(StoreOptions options, std::shared_ptr<repository::Database> db);

  StoreOptions options_;
  std::shared_ptr<repository::Database> db_;
  std::shared_ptr<domain::TargetsRepo> targets_;
  std::shared_ptr<domain::FeedsRepo> feeds_;
};

}  // namespace agent::ctl
