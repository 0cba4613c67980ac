#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The records CyberTrace's supplier API speaks. Its error and status records (CTError,
// CTResponse, CTErrorIndicator) live in domain/errors.h beside the other services' errors.
namespace agent::domain {

/// A CyberTrace supplier: a named source of indicators.
struct CTSupplier {
  std::string Name;
  /// "enabled" or "disabled"; left out of a body when empty.
  std::string Status;
  /// 0 to 100.
  std::int64_t Confidence = 0;
  /// Whole minutes an indicator stays in use after its last update.
  std::int64_t Retention = 0;
  /// Left out of a body when empty.
  std::string Vendor;

  friend bool operator==(const CTSupplier&, const CTSupplier&) = default;
};

/// One indicator of a supplier.
struct CTIndicator {
  /// The stored indicator's id; never sent, kept to name the indicator in failure records.
  std::string ID;
  /// The indicator's value: an address, a domain, a URL or a hash.
  std::string Indicator;
  /// Context fields, all texts; left out of a body when empty.
  std::map<std::string, std::string> Context;
  /// Left out of a body when empty.
  std::vector<std::string> Tags;

  friend bool operator==(const CTIndicator&, const CTIndicator&) = default;
};

}  // namespace agent::domain
