/*
 * Asks a Kafka cluster for its topics through a short-lived producer and compares them with the
 * configured ones. The settings become a librdkafka configuration, the configuration becomes a
 * client, and one metadata request decides the result. That result is an error, an empty string
 * when no configured topic is missing, or a sentence naming the missing ones.
 */
#include <librdkafka/rdkafka.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "ctl/probes.h"

namespace agent::ctl {
namespace {

/// The last error the client reported from its own threads (a refused login, brokers down).
struct ClientErrors {
  std::mutex mu;
  std::string last;
};

// `opaque` is the ClientErrors that Conf registered. A later reason replaces an earlier one, so
// only the newest is kept.
void OnError(rd_kafka_t*, int, const char* reason, void* opaque) {
  auto* errors = static_cast<ClientErrors*>(opaque);
  std::lock_guard lock(errors->mu);
  errors->last = reason;
}

/// The client's own log lines would land on standard error; the probe reports what matters.
void OnLog(const rd_kafka_t*, int, const char*, const char*) {}

struct DestroyClient {
  void operator()(rd_kafka_t* rk) const { rd_kafka_destroy(rk); }
};
struct DestroyMetadata {
  void operator()(const rd_kafka_metadata_t* md) const { rd_kafka_metadata_destroy(md); }
};

/// The producer's connection settings: the seed brokers and, when configured, SCRAM over SASL.
Result<rd_kafka_conf_t*> Conf(const runtime::KafkaCommon& kafka, ClientErrors* errors) {
  // On success the caller owns the returned configuration; when a setting is refused it is
  // destroyed here.
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  std::vector<std::pair<std::string, std::string>> settings = {
      {"bootstrap.servers", fmt::format("{}", fmt::join(kafka.brokers, ","))},
      {"socket.timeout.ms", std::to_string(std::chrono::milliseconds(kProbeTimeout).count())},
  };
  // Without saslAuth none of these four keys is set and the client keeps librdkafka's own
  // defaults.
  if (kafka.saslAuth) {
    settings.insert(settings.end(), {{"security.protocol", "sasl_plaintext"},
                                     {"sasl.mechanisms", kafka.saslAuth->saslMechanism},
                                     {"sasl.username", kafka.saslAuth->saslUsername},
                                     {"sasl.password", kafka.saslAuth->saslPassword}});
  }
  char reason[512] = {};
  for (const auto& [key, value] : settings) {
    if (rd_kafka_conf_set(conf, key.c_str(), value.c_str(), reason, sizeof reason) !=
        RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      // The reason names the setting, never its value.
      return Err(Errorf("kafka setting {}: {}", key, reason));
    }
  }
  rd_kafka_conf_set_error_cb(conf, &OnError);
  rd_kafka_conf_set_log_cb(conf, &OnLog);
  rd_kafka_conf_set_opaque(conf, errors);
  return conf;
}

}  // namespace

Result<std::string> ProbeKafka(const runtime::KafkaCommon& kafka) {
  if (kafka.brokers.empty()) return Err("no brokers configured");
  // Declared before the client so that it is destroyed after it: the client holds a pointer to it
  // until rd_kafka_destroy has run.
  ClientErrors errors;
  AGENT_TRY_ASSIGN(rd_kafka_conf_t * conf, Conf(kafka, &errors));
  char reason[512] = {};
  std::unique_ptr<rd_kafka_t, DestroyClient> client(
      rd_kafka_new(RD_KAFKA_PRODUCER, conf, reason, sizeof reason));
  if (!client) {
    // rd_kafka_new takes over the configuration only when it succeeds, so after a failure it must
    // still be destroyed here.
    rd_kafka_conf_destroy(conf);
    return Err(Errorf("kafka client: {}", reason));
  }
  const rd_kafka_metadata_t* raw = nullptr;
  // The 1 asks for all topics of the cluster, which lets one reply answer for every configured
  // name. The call blocks for at most kProbeTimeout.
  const rd_kafka_resp_err_t err =
      rd_kafka_metadata(client.get(), 1, nullptr, &raw,
                        static_cast<int>(std::chrono::milliseconds(kProbeTimeout).count()));
  // Owned before the error check, so no return path leaks it. After a failure `raw` is still null
  // and the deleter is not run.
  std::unique_ptr<const rd_kafka_metadata_t, DestroyMetadata> metadata(raw);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    std::lock_guard lock(errors.mu);
    if (errors.last.empty()) return Err(Errorf("metadata: {}", rd_kafka_err2str(err)));
    return Err(Errorf("metadata: {}: {}", rd_kafka_err2str(err), errors.last));
  }
  // With topics a and b configured and a and c on the cluster, `missing` ends up as b alone; c is
  // ignored.
  std::set<std::string> held;
  for (int i = 0; i < metadata->topic_cnt; ++i) held.insert(metadata->topics[i].topic);
  std::vector<std::string> missing;
  for (const auto& topic : kafka.topics) {
    if (!held.contains(topic)) missing.push_back(topic);
  }
  if (missing.empty()) return std::string();
  return fmt::format(
      "topics not on the cluster yet: {} (created at the first delivery only where the brokers "
      "create topics automatically)",
      fmt::join(missing, ", "));
}

}  // namespace agent::ctl
