#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/root.h"

namespace agent::ctl {

/// A remote server that a configuration names, with the harmless request that reaches it.
struct Remote {
  /// What it is: "feeds API", "domains API", "MISP", "NAD", "CyberTrace", "Kafka" or
  /// "ClickHouse".
  std::string product;
  /// Its address as shown: without user information, so without a password.
  std::string address;
  /// The nodes, as "pipeline/node", and migrations that use it.
  std::vector<std::string> users;
  /// Makes the request; ok carries a note for the report, the error what went wrong.
  std::function<Result<std::string>()> probe;
};

/// Every remote server that `root` names, found from the configuration records of its nodes and
/// settings: once for each product, address and credentials, in the order first named.
std::vector<Remote> RemotesOf(const config::Root& root);

/// The secrets that `root` holds (passwords, tokens, credential header values), to be kept out
/// of anything printed.
std::vector<std::string> SecretsOf(const config::Root& root);

/// `address` without the user information of a URL ("https://user:pw@host/" -> "https://host/").
std::string ShownAddress(std::string_view address);

}  // namespace agent::ctl
