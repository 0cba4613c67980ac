#include "ctl/remotes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "config/agent.h"
#include "ctl/probes.h"

namespace agent::ctl {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

/// The credentials as a key part: two servers at one address with different credentials are
/// two checks. Never shown.
std::string CredentialsKey(const config::Credentials& credentials) {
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

class Collector {
 public:
  void Add(std::string product, std::string address, std::string key, std::string user,
           std::function<Result<std::string>()> probe) {
    key = fmt::format("{}\n{}\n{}", product, address, key);
    if (auto it = std::find(keys_.begin(), keys_.end(), key); it != keys_.end()) {
      auto& users = remotes_[static_cast<std::size_t>(it - keys_.begin())].users;
      if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
      return;
    }
    keys_.push_back(std::move(key));
    remotes_.push_back(
        {std::move(product), ShownAddress(address), {std::move(user)}, std::move(probe)});
  }

  void Http(std::string product, const config::ServerCfg& server, std::string user,
            std::string path, Query query = {}) {
    Add(std::move(product), server.address, CredentialsKey(server.credentials), std::move(user),
        [server, path = std::move(path), query = std::move(query)] {
          return ProbeHttp(server, path, query);
        });
  }

  void Kafka(const config::KafkaCommon& kafka, std::string user) {
    std::string key;
    if (kafka.saslAuth) {
      key = fmt::format("{}\n{}\n{}", kafka.saslAuth->saslMechanism, kafka.saslAuth->saslUsername,
                        kafka.saslAuth->saslPassword);
    }
    Add("Kafka", fmt::format("{}", fmt::join(kafka.brokers, ",")), std::move(key), std::move(user),
        [kafka] { return ProbeKafka(kafka); });
  }

  std::vector<Remote> Take() { return std::move(remotes_); }

 private:
  std::vector<std::string> keys_;
  std::vector<Remote> remotes_;
};

/// A server reached over HTTP, and the harmless request for it.
struct HttpEndpoint {
  std::string product;
  const config::ServerCfg* server = nullptr;
  std::string path;
  Query query;
};

/// What a node's configuration record names remotely: an HTTP server, Kafka brokers or nothing.
/// Classes are told apart here and only here.
using Endpoint = std::variant<std::monostate, HttpEndpoint, const config::KafkaCommon*>;

Endpoint EndpointOf(const config::NodeCfg& node) {
  using namespace config;
  if (const auto* c = dynamic_cast<const FeedsAPIGeneratorCfg*>(&node)) {
    return HttpEndpoint{"feeds API", &c->server, "/api/v2/feeds/tree", {}};
  }
  if (const auto* d = dynamic_cast<const DomainsAPIGeneratorCfg*>(&node)) {
    return HttpEndpoint{"domains API",
                        &d->server,
                        "/api/v1/collections/domains-categories/plain",
                        {{"limit", "1"}}};
  }
  if (const auto* m = dynamic_cast<const MispSinkCfg*>(&node)) {
    return HttpEndpoint{"MISP", &m->server, "/servers/getVersion", {}};
  }
  if (const auto* n = dynamic_cast<const NADSinkCfg*>(&node)) {
    // The list search the sink makes before each batch.
    return HttpEndpoint{
        "NAD", &n->server, "/api/v2/replists", {{"search", n->externalKey}, {"limit", "1"}}};
  }
  if (const auto* t = dynamic_cast<const CyberTraceSinkCfg*>(&node)) {
    return HttpEndpoint{"CyberTrace", &t->server, "/api/1.1/suppliers", {}};
  }
  if (const auto* k = dynamic_cast<const KafkaSinkCfg*>(&node)) {
    if (k->kafka) return &k->kafka->common;
  }
  if (const auto* r = dynamic_cast<const RuntimeKafkaSinkCfg*>(&node)) return &r->common;
  return std::monostate{};
}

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
        const Endpoint endpoint = EndpointOf(node);
        if (const auto* http = std::get_if<HttpEndpoint>(&endpoint)) {
          out.Http(http->product, *http->server, user, http->path, http->query);
        } else if (const auto* kafka = std::get_if<const config::KafkaCommon*>(&endpoint)) {
          out.Kafka(**kafka, user);
        }
      });
  for (const auto& migration :
       root.settings.migrations.value_or(std::vector<config::Migration>{})) {
    const auto& c = migration.credentials;
    out.Add("ClickHouse", c.address, fmt::format("{}\n{}\n{}", c.user, c.password, c.database),
            "migration " + migration.path, [migration] { return ProbeClickHouse(migration); });
  }
  return out.Take();
}

std::vector<std::string> SecretsOf(const config::Root& root) {
  std::vector<std::string> secrets;
  ForEachNode(root, [&](const std::string&, const config::NodeCfg& node, const std::string&) {
    const Endpoint endpoint = EndpointOf(node);
    if (const auto* http = std::get_if<HttpEndpoint>(&endpoint)) {
      AddSecrets(secrets, http->server->credentials);
    } else if (const auto* kafka = std::get_if<const config::KafkaCommon*>(&endpoint)) {
      if ((*kafka)->saslAuth) AddSecret(secrets, (*kafka)->saslAuth->saslPassword);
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
  const auto end = std::min(address.find_first_of("/?#", start), address.size());
  const auto at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

}  // namespace agent::ctl
