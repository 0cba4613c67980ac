/*
 * Turns producer options into a librdkafka configuration, one text property at a time. The SASL
 * mechanism is checked before the configuration is allocated; from then on the first refused
 * property ends the work, and ConfPtr destroys what was filled in so far.
 */
#include "tools/kafka/client_config.h"

#include <array>
#include <string>

#include <fmt/format.h>

namespace agent::kafka {
namespace {

Status Set(rd_kafka_conf_t* conf, const char* name, const std::string& value) {
  std::array<char, 512> reason{};
  if (rd_kafka_conf_set(conf, name, value.c_str(), reason.data(), reason.size()) !=
      RD_KAFKA_CONF_OK) {
    return Err(Errorf("kafka config: {}", reason.data()));
  }
  return {};
}

bool KnownMechanism(const std::string& mechanism) {
  return mechanism == "SCRAM-SHA-256" || mechanism == "SCRAM-SHA-512";
}

}  // namespace

Result<ConfPtr> NewClientConfig(const ProducerOptions& options) {
  if (options.sasl && !KnownMechanism(options.sasl->mechanism)) {
    return Err(Errorf("unknown sasl mechanism: {}", options.sasl->mechanism));
  }
  ConfPtr conf(rd_kafka_conf_new());
  rd_kafka_conf_t* c = conf.get();
  AGENT_TRY(Set(c, "bootstrap.servers", fmt::format("{}", fmt::join(options.brokers, ","))));
  // Dividing as a double keeps fractions of a millisecond: 5000 microseconds become "5" and 1500
  // become "1.5", where integer division would give 1.
  AGENT_TRY(
      Set(c, "linger.ms", fmt::format("{}", static_cast<double>(options.linger.count()) / 1000)));
  AGENT_TRY(Set(c, "batch.num.messages", std::to_string(options.batch_num_messages)));
  AGENT_TRY(Set(c, "message.max.bytes", std::to_string(options.max_request_size)));
  AGENT_TRY(Set(c, "message.timeout.ms", std::to_string(options.delivery_timeout.count())));
  // An absent version or transactional id leaves its property unset, so the client's own default
  // stands.
  if (options.version) AGENT_TRY(Set(c, "broker.version.fallback", *options.version));
  if (options.transaction_id) AGENT_TRY(Set(c, "transactional.id", *options.transaction_id));
  if (options.sasl) {
    // SCRAM proves the password without sending it, and proves the broker knows it too.
    AGENT_TRY(Set(c, "security.protocol", "SASL_PLAINTEXT"));
    AGENT_TRY(Set(c, "sasl.mechanisms", options.sasl->mechanism));
    AGENT_TRY(Set(c, "sasl.username", options.sasl->username));
    AGENT_TRY(Set(c, "sasl.password", options.sasl->password));
  }
  return conf;
}

}  // namespace agent::kafka
