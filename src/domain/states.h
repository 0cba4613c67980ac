#pragma once

#include <cstdint>
#include <string>

#include "domain/uuid.h"

namespace agent::domain {

/// The delivery cursor of one delivery target (`sink_states`).
struct SinkState {
  /// Name of the stored-feeds generator serving the target.
  std::string Name;
  /// `UpdatedAt` of the last indicator handed on, microseconds since the Unix epoch.
  std::int64_t From = 0;

  friend bool operator==(const SinkState&, const SinkState&) = default;
};

/// One failed delivery of one indicator to one target (`sink_errors`).
struct SinkError {
  /// Row number; assigned by the database, ignored on upsert.
  std::int64_t ID = 0;
  /// The indicator that failed.
  UUID FeedID;
  std::string Name;
  /// True once a resend succeeded.
  bool Sent = false;
  /// Time of the last failure or of the successful resend, microseconds since the Unix epoch.
  std::int64_t ErrorDate = 0;
  /// Text of the last failure; empty after a successful resend.
  std::string ErrorMsg;

  friend bool operator==(const SinkError&, const SinkError&) = default;
};

/// The download state of the feeds API generator (`feeds_states`, row 1 only).
struct FeedsState {
  std::int64_t ID = 1;
  /// Structural hash of the feed catalogue at the last check; always below 2^63.
  std::uint64_t UserSettingsHash = 0;
  /// Download cursor, microseconds since the Unix epoch.
  std::int64_t From = 0;
  /// Text of the last download error.
  std::string Error;

  friend bool operator==(const FeedsState&, const FeedsState&) = default;
};

/// The download state of the domains API generator (`domains_states`, row 1 only).
struct DomainsState {
  std::int64_t ID = 1;
  std::int64_t From = 0;
  std::string Error;

  friend bool operator==(const DomainsState&, const DomainsState&) = default;
};

}  // namespace agent::domain
