#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/node.h"
#include "config/units.h"

// Records of the pipeline runtime's module ("pipeline"): the top level, pipelines and settings.
// Members carry the Pkl key names; defaults match pkl/pipeline.pkl. The runtime's own
// components keep their records beside them (runtime/builtins/).

namespace agent::config {

/// Size-rotated log file next to the console output.
struct LogFileParams {
  static constexpr std::string_view kPklClass = "pipeline#LogFileParams";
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
  static constexpr std::string_view kPklClass = "pipeline#LoggerSettings";
  /// "trace", "debug", "info", "warn" or "error"; empty means "info".
  std::string logLevel = "info";
  bool enableConsole = true;
  /// "json" or "plain".
  std::string logFormat = "plain";
  std::optional<LogFileParams> fileParams;
};

/// gRPC health service on host:port.
struct HealthCheck {
  static constexpr std::string_view kPklClass = "pipeline#HealthCheck";
  std::string host;
  std::uint64_t port = 0;
};

/// Prometheus exposition over HTTP at `path` on host:port.
struct MetricsSettings {
  static constexpr std::string_view kPklClass = "pipeline#MetricsSettings";
  std::string host;
  std::uint64_t port = 0;
  std::string path = "/metrics";
  /// Accepted and not used.
  std::string serviceName;
};

/// Profiling endpoints under `path` on host:port.
struct PprofSettings {
  static constexpr std::string_view kPklClass = "pipeline#PprofSettings";
  std::string host;
  std::uint64_t port = 0;
  std::string path = "/debug/pprof";
};

struct MigrationCredentials {
  static constexpr std::string_view kPklClass = "pipeline#MigrationCredentials";
  std::string address;
  std::string user;
  std::string password;
  std::string database;
};

/// A ClickHouse migration the runtime runs before building pipelines.
struct Migration {
  static constexpr std::string_view kPklClass = "pipeline#Migration";
  std::string driver = "clickhouse";
  std::string path;
  MigrationCredentials credentials;
  std::string engine;
  std::optional<std::string> clusterName;
};

struct Settings {
  static constexpr std::string_view kPklClass = "pipeline#Settings";
  LoggerSettings logger;
  std::optional<HealthCheck> healthCheck;
  std::optional<MetricsSettings> metrics;
  std::optional<std::vector<Migration>> migrations;
  bool startGCAfterMessageProcess = false;
  Duration gracefulShutdownDelay{5, "s"};
  std::optional<PprofSettings> pprof;
};

struct PipelineCfg {
  static constexpr std::string_view kPklClass = "pipeline#Pipeline";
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

}  // namespace agent::config
