/*
 * Builds what a configuration asks for and records each outcome as a CheckItem, so one failure
 * does not hide the next. CheckSettings covers the logger, the side servers and the migrations,
 * while CheckPipelines hands each pipeline to Pipeline::Check and joins the items in configuration
 * order.
 */
#include "runtime/check.h"

#include "runtime/migrations.h"
#include "runtime/pipeline.h"
#include "runtime/runtime_logger.h"
#include "runtime/servers/servers.h"

namespace agent::runtime {
namespace {

// Reads just whether `made` holds an error. What was made belongs to the caller's temporary and is
// destroyed at the end of that statement.
template <class T>
CheckItem Setting(std::string subject, const Result<T>& made, std::string_view context) {
  if (made) return {"settings", std::move(subject), std::nullopt};
  return {"settings", std::move(subject), Error::Wrap(context, made.error())};
}

}  // namespace

std::vector<CheckItem> CheckSettings(const config::Settings& settings) {
  std::vector<CheckItem> items;
  // The file is the agent's to open: a check neither creates nor appends to it.
  config::LoggerSettings logger = settings.logger;
  logger.fileParams.reset();
  items.push_back(Setting("logger", NewRuntimeLogger(logger, stderr), "init logger"));
  // An absent optional section adds no item: with metrics alone configured, the result has two,
  // "logger" and "metrics".
  if (settings.healthCheck) {
    items.push_back(
        Setting("health check", NewHealthServer(*settings.healthCheck), "init health check"));
  }
  if (settings.metrics) {
    // Declared ahead of the server made over it, so it outlives that temporary.
    metrics::Registry scratch;
    items.push_back(
        Setting("metrics", NewMetricsServer(*settings.metrics, scratch), "init metrics server"));
  }
  if (settings.pprof) {
    items.push_back(Setting("pprof", NewPprofServer(*settings.pprof), "init pprof"));
  }
  if (settings.migrations) {
    for (const auto& migration : *settings.migrations) {
      items.push_back(
          Setting("migration " + migration.path, CheckMigration(migration), "migration"));
    }
  }
  return items;
}

std::vector<CheckItem> CheckPipelines(const config::Root& root, const ComponentRegistry& registry,
                                      const log::Logger& logger) {
  const NodeEnvironment env{&registry, logger, NodeOptions{}};
  std::vector<CheckItem> items;
  for (const auto& pipeline : root.pipelines) {
    auto checked = Pipeline::Check(pipeline, env);
    items.insert(items.end(), std::make_move_iterator(checked.begin()),
                 std::make_move_iterator(checked.end()));
  }
  return items;
}

}  // namespace agent::runtime
