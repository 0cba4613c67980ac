#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/node.h"
#include "config/units.h"

// Records of the pipeline runtime's module ("pipeline"): the top level, pipelines, settings and
// the runtime's own components. Members carry the Pkl key names; defaults match pkl/pipeline.pkl.

namespace agent::config {

/// Size-rotated log file next to the console output.
struct LogFileParams {
  std::string directory;
  std::string name;
  DataSize maxSize{100, "mb"};
  std::int64_t maxBackups = 0;
  /// Days.
  std::int64_t maxAge = 0;
  bool compress = false;
  bool localFormat = false;
};

/// The runtime's logger, from which every node logger derives.
struct LoggerSettings {
  /// "trace", "debug", "info", "warn" or "error"; empty means "info".
  std::string logLevel = "info";
  bool enableConsole = true;
  /// "json" or "plain".
  std::string logFormat = "plain";
  std::optional<LogFileParams> fileParams;
};

/// gRPC health service on host:port.
struct HealthCheck {
  std::string host;
  std::uint64_t port = 0;
};

/// Prometheus exposition over HTTP at `path` on host:port.
struct MetricsSettings {
  std::string host;
  std::uint64_t port = 0;
  std::string path = "/metrics";
  /// Accepted and not used.
  std::string serviceName;
};

/// Profiling endpoints under `path` on host:port.
struct PprofSettings {
  std::string host;
  std::uint64_t port = 0;
  std::string path = "/debug/pprof";
};

struct MigrationCredentials {
  std::string address;
  std::string user;
  std::string password;
  std::string database;
};

/// A ClickHouse migration the runtime runs before building pipelines.
struct Migration {
  std::string driver = "clickhouse";
  std::string path;
  MigrationCredentials credentials;
  std::string engine;
  std::optional<std::string> clusterName;
};

struct Settings {
  LoggerSettings logger;
  std::optional<HealthCheck> healthCheck;
  std::optional<MetricsSettings> metrics;
  std::optional<std::vector<Migration>> migrations;
  bool startGCAfterMessageProcess = false;
  Duration gracefulShutdownDelay{5, "s"};
  std::optional<PprofSettings> pprof;
};

struct PipelineCfg {
  std::string name;
  std::vector<std::shared_ptr<const GeneratorCfg>> inputs;
  std::vector<std::shared_ptr<const TransformCfg>> transforms;
  std::vector<std::shared_ptr<const SinkCfg>> sinks;
};

/// The evaluated configuration file.
struct Root {
  std::vector<PipelineCfg> pipelines;
  Settings settings;
};

/// SASL authentication of the Kafka producer; the mechanism is checked by the producer.
struct SaslAuth {
  std::string saslMechanism;
  std::string saslUsername;
  std::string saslPassword;
};

struct KafkaCommon {
  std::vector<std::string> brokers;
  std::vector<std::string> topics;
  std::optional<std::string> version;
  std::optional<SaslAuth> saslAuth;
};

/// The runtime's Kafka sink; also the producer settings of the agent's KafkaSink.
struct RuntimeKafkaSinkCfg : SinkCfg {
  KafkaCommon common;
  DataSize maxRequestSize{1, "mib"};
  Duration lingerMs{5, "ms"};
  std::int64_t batchNumMessages = 10000;
  std::optional<std::string> transactionId;

  std::string_view TypeName() const override { return "pipeline.KafkaSink"; }
};

/// The runtime's console sink: writes each value as a log line and acknowledges it.
struct ConsoleSinkCfg : SinkCfg {
  std::string_view TypeName() const override { return "pipeline.ConsoleSink"; }
};

}  // namespace agent::config
