#include "config/decode.h"

#include "config/fields.h"

namespace agent::config {

// The records of the runtime's module, bound to their keys. Static, and found by
// argument-dependent lookup from the generic readers of config/fields.h.
static Status Bind(Fields& f, LogFileParams& r) {
  return f("directory", r.directory)("name", r.name)("maxSize", r.maxSize)(
             "maxBackups", r.maxBackups)("maxAge", r.maxAge)("compress", r.compress)("localFormat",
                                                                                     r.localFormat)
      .Done();
}
static Status Bind(Fields& f, LoggerSettings& r) {
  return f("logLevel", r.logLevel)("enableConsole", r.enableConsole)("logFormat", r.logFormat)(
             "fileParams", r.fileParams)
      .Done();
}
static Status Bind(Fields& f, HealthCheck& r) { return f("host", r.host)("port", r.port).Done(); }
static Status Bind(Fields& f, MetricsSettings& r) {
  return f("host", r.host)("port", r.port)("path", r.path)("serviceName", r.serviceName).Done();
}
static Status Bind(Fields& f, PprofSettings& r) {
  return f("host", r.host)("port", r.port)("path", r.path).Done();
}
static Status Bind(Fields& f, MigrationCredentials& r) {
  return f("address", r.address)("user", r.user)("password", r.password)("database", r.database)
      .Done();
}
static Status Bind(Fields& f, Migration& r) {
  return f("driver", r.driver)("path", r.path)("credentials", r.credentials)("engine", r.engine)(
             "clusterName", r.clusterName)
      .Done();
}
static Status Bind(Fields& f, Settings& r) {
  return f("logger", r.logger)("healthCheck", r.healthCheck)("metrics", r.metrics)(
             "migrations", r.migrations)("startGCAfterMessageProcess",
                                         r.startGCAfterMessageProcess)(
             "gracefulShutdownDelay", r.gracefulShutdownDelay)("pprof", r.pprof)
      .Done();
}

namespace {

/// A listing of nodes of one kind, read with the classes the configuration may use: the nodes
/// are polymorphic, so the class name picks the record.
template <class Kind>
struct NodeListing {
  std::vector<std::shared_ptr<const Kind>>& nodes;
  const NodeClasses& classes;
  std::string_view kind_name;
};

/// The pipelines, whose nodes are read with `classes`.
struct PipelineListing {
  std::vector<PipelineCfg>& pipelines;
  const NodeClasses& classes;
};

template <class Kind>
Status ReadNode(const msgpack::object& value, std::shared_ptr<const Kind>& out,
                const NodeClasses& classes, std::string_view kind_name, int& depth) {
  AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(value));
  auto found = classes.find(object.className);
  if (found == classes.end()) {
    return Err(Errorf("no record is bound to class \"{}\"", object.className));
  }
  AGENT_TRY_ASSIGN(auto node, found->second(object, depth));
  auto typed =
      std::dynamic_pointer_cast<const Kind>(std::shared_ptr<const NodeCfg>(std::move(node)));
  if (!typed) return Err(Errorf("class \"{}\" is not {}", object.className, kind_name));
  out = std::move(typed);
  return {};
}

/// Reads each element of a Listing with `read`, as the generic reader of lists does.
template <class T, class ReadOne>
Status ReadEach(const msgpack::object& value, std::vector<T>& out, int& depth, ReadOne read) {
  pkl_reader::DepthGuard guard(depth);
  if (guard.TooDeep()) return Err("configuration nested too deeply");
  AGENT_TRY_ASSIGN(auto items, pkl_reader::ReadSequence(value));
  std::vector<T> result;
  result.reserve(items.size());
  for (const auto& item : items) {
    T element{};
    AGENT_TRY(read(item, element));
    result.push_back(std::move(element));
  }
  out = std::move(result);
  return {};
}

// Found by argument-dependent lookup from Fields.
template <class Kind>
Status Read(const msgpack::object& value, NodeListing<Kind>& listing, int& depth) {
  return ReadEach(value, listing.nodes, depth,
                  [&](const msgpack::object& item, std::shared_ptr<const Kind>& node) {
                    return ReadNode(item, node, listing.classes, listing.kind_name, depth);
                  });
}

Status Read(const msgpack::object& value, PipelineListing& listing, int& depth) {
  return ReadEach(
      value, listing.pipelines, depth,
      [&](const msgpack::object& item, PipelineCfg& pipeline) -> Status {
        AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(item));
        if (object.className != PipelineCfg::kPklClass) {
          return Err(Errorf("expected an object of class \"{}\", got class \"{}\"",
                            PipelineCfg::kPklClass, object.className));
        }
        return DecodeFieldsWith(object, pipeline, depth, [&](Fields& f, PipelineCfg& r) {
          NodeListing<GeneratorCfg> inputs{r.inputs, listing.classes, "a generator"};
          NodeListing<TransformCfg> transforms{r.transforms, listing.classes, "a transform"};
          NodeListing<SinkCfg> sinks{r.sinks, listing.classes, "a sink"};
          return f("name", r.name)("inputs", inputs)("transforms", transforms)("sinks", sinks)
              .Done();
        });
      });
}

}  // namespace

Result<Root> DecodeConfig(std::string_view encoded, const NodeClasses& classes) {
  // Limits tied to the input size: every element takes at least one byte, so no honest value
  // exceeds them, and a forged length cannot make the parser reserve memory without end.
  const std::size_t n = encoded.size();
  const msgpack::unpack_limit limits(n, n, n, n, n, 4 * pkl_reader::kMaxDepth);
  msgpack::object_handle handle;
  try {
    std::size_t offset = 0;
    handle = msgpack::unpack(encoded.data(), encoded.size(), offset, nullptr, nullptr, limits);
  } catch (const std::exception& e) {
    return Err(Errorf("malformed evaluation result: {}", e.what()));
  }
  AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(handle.get()));
  if (object.className != "pipeline") {
    return Err(
        Errorf("the configuration must amend \"modulepath:/pipeline.pkl\"; its module is \"{}\"",
               object.className));
  }
  Root root;
  int depth = 0;
  Fields fields(object, depth);
  PipelineListing pipelines{root.pipelines, classes};
  AGENT_TRY(fields("pipelines", pipelines)("settings", root.settings).Done());
  return root;
}

}  // namespace agent::config
