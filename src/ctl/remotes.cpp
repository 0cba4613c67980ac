/*
 * Walks the nodes and migrations of a configuration to list the servers they reach and,
 * separately, the secrets they hold. Both walks ask each node's component declaration for its
 * probe, so what a node contacts and which credentials it uses come from one place. The servers
 * pass through a collector that merges equal ones and keeps a callable for each. Nothing is
 * contacted here: a request is made only when a caller runs a remote's probe.
 */
#include "ctl/remotes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "components/declarations.h"
#include "ctl/probes.h"

namespace agent::ctl {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

/// The credentials as a key part: two servers at one address with different credentials are
/// two checks. Never shown.
std::string CredentialsKey(const config::Credentials& credentials) {
  // The leading word keeps the kinds apart, so a token never compares equal to a basic login made
  // of the same text.
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, config::BasicAuth>) {
          return fmt::format("basic\n{}\n{}", c.username, c.password);
        } else if constexpr (std::is_same_v<C, config::JwtAuth>) {
          return fmt::format("jwt\n{}", c.token);
        } else if constexpr (std::is_same_v<C, config::HeaderAuth>) {
          return fmt::format("header\n{}\n{}", c.name, c.value);
        } else {
          return "none";
        }
      },
      credentials);
}

// Gathers remotes without duplicates. The two vectors run in parallel: the key at an index belongs
// to the remote at that index, so they must grow together. A linear search keeps the order in
// which servers were first named.
class Collector {
 public:
  void Add(std::string product, std::string address, std::string key, std::string user,
           std::function<Result<std::string>()> probe) {
    // Built from the full address, before product is moved from below. The key may hold passwords,
    // which is why it stays in the collector and Remote gets only the shown address.
    key = fmt::format("{}\n{}\n{}", product, address, key);
    if (auto it = std::find(keys_.begin(), keys_.end(), key); it != keys_.end()) {
      auto& users = remotes_[static_cast<std::size_t>(it - keys_.begin())].users;
      // A known server gains only the new user. The probe passed with it is dropped, so the path
      // and query of the first node that named the server are the ones requested.
      if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
      return;
    }
    keys_.push_back(std::move(key));
    remotes_.push_back(
        {std::move(product), ShownAddress(address), {std::move(user)}, std::move(probe)});
  }

  void Http(std::string product, const config::ServerCfg& server, std::string user,
            std::string path, Query query = {}) {
    // The probe owns copies of the server, path and query, so it can run after the configuration
    // is gone.
    Add(std::move(product), server.address, CredentialsKey(server.credentials), std::move(user),
        [server, path = std::move(path), query = std::move(query)] {
          return ProbeHttp(server, path, query);
        });
  }

  void Kafka(const runtime::KafkaCommon& kafka, std::string user) {
    // Stays empty without SASL, so an anonymous connection and an authenticated one to the same
    // brokers are two entries. The brokers are compared as one joined string, so their order
    // counts.
    std::string key;
    if (kafka.saslAuth) {
      key = fmt::format("{}\n{}\n{}", kafka.saslAuth->saslMechanism, kafka.saslAuth->saslUsername,
                        kafka.saslAuth->saslPassword);
    }
    Add("Kafka", fmt::format("{}", fmt::join(kafka.brokers, ",")), std::move(key), std::move(user),
        [kafka] { return ProbeKafka(kafka); });
  }

  // Moves the list out, so this is the last call on a collector.
  std::vector<Remote> Take() { return std::move(remotes_); }

 private:
  std::vector<std::string> keys_;
  std::vector<Remote> remotes_;
};

/// What a node reaches, as its component declares it; a node whose record has no declaration
/// is reported as such, never passed over.
Result<runtime::Probe> NodeProbe(const config::NodeCfg& node) {
  AGENT_TRY_ASSIGN(const runtime::Declaration* declaration,
                   runtime::DeclarationOf(components::Declarations(), node));
  return declaration->probe(node);
}

// A blank password gives nothing to hide, so it is left out of the list.
void AddSecret(std::vector<std::string>& secrets, const std::string& secret) {
  if (!secret.empty()) secrets.push_back(secret);
}

void AddSecrets(std::vector<std::string>& secrets, const config::Credentials& credentials) {
  if (const auto* basic = std::get_if<config::BasicAuth>(&credentials)) {
    AddSecret(secrets, basic->password);
  } else if (const auto* jwt = std::get_if<config::JwtAuth>(&credentials)) {
    AddSecret(secrets, jwt->token);
  } else if (const auto* header = std::get_if<config::HeaderAuth>(&credentials)) {
    AddSecret(secrets, header->value);
  }
}

// Calls visit with the pipeline's name, the node and the node's name: inputs first, then
// transforms, then sinks, one pipeline after another. RemotesOf takes its order of servers from
// this.
template <class Visit>
void ForEachNode(const config::Root& root, Visit visit) {
  for (const auto& pipeline : root.pipelines) {
    for (const auto& node : pipeline.inputs) visit(pipeline.name, *node, node->name);
    for (const auto& node : pipeline.transforms) visit(pipeline.name, *node, node->name);
    for (const auto& node : pipeline.sinks) visit(pipeline.name, *node, node->name);
  }
}

}  // namespace

std::vector<Remote> RemotesOf(const config::Root& root) {
  Collector out;
  ForEachNode(
      root, [&](const std::string& pipeline, const config::NodeCfg& node, const std::string& name) {
        const std::string user = fmt::format("{}/{}", pipeline, name);
        auto probe = NodeProbe(node);
        if (!probe) {
          // A node without a usable declaration still gets an entry, whose probe just returns the
          // stored error. Address and credentials are empty, so such nodes of one type share an
          // entry.
          out.Add(std::string(node.TypeName()), "", "", user,
                  [error = probe.error()]() -> Result<std::string> { return Err(error); });
        } else if (const auto* http = std::get_if<runtime::HttpProbe>(&*probe)) {
          out.Http(http->product, http->server, user, http->path, http->query);
        } else if (const auto* kafka = std::get_if<runtime::KafkaProbe>(&*probe)) {
          out.Kafka(kafka->kafka, user);
        }
      });
  for (const auto& migration :
       root.settings.migrations.value_or(std::vector<config::Migration>{})) {
    const auto& c = migration.credentials;
    // The database is part of the key, so migrations for two databases on one server are checked
    // separately. The probe must capture the migration by value: value_or returned a temporary
    // vector that is destroyed when the loop ends.
    out.Add("ClickHouse", c.address, fmt::format("{}\n{}\n{}", c.user, c.password, c.database),
            "migration " + migration.path, [migration] { return ProbeClickHouse(migration); });
  }
  return out.Take();
}

// Collects passwords, tokens and header values, but not user names. A secret used by several nodes
// appears once for each of them, which does no harm to a search and replace.
std::vector<std::string> SecretsOf(const config::Root& root) {
  std::vector<std::string> secrets;
  ForEachNode(root, [&](const std::string&, const config::NodeCfg& node, const std::string&) {
    const auto probe = NodeProbe(node);
    if (!probe) return;
    if (const auto* http = std::get_if<runtime::HttpProbe>(&*probe)) {
      AddSecrets(secrets, http->server.credentials);
    } else if (const auto* kafka = std::get_if<runtime::KafkaProbe>(&*probe)) {
      if (kafka->kafka.saslAuth) AddSecret(secrets, kafka->kafka.saslAuth->saslPassword);
    }
  });
  for (const auto& migration :
       root.settings.migrations.value_or(std::vector<config::Migration>{})) {
    AddSecret(secrets, migration.credentials.password);
  }
  return secrets;
}

std::string ShownAddress(std::string_view address) {
  const auto scheme = address.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // User information can stand only before the path, query or fragment, so an '@' after those is
  // left alone. The minimum turns "not found" into the end of the address.
  const auto end = std::min(address.find_first_of("/?#", start), address.size());
  const auto at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

}  // namespace agent::ctl
