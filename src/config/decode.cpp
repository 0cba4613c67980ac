#include "config/decode.h"

#include <functional>
#include <memory>
#include <unordered_map>

#include "config/agent.h"
#include "config/enum_keys.h"
#include "config/pkl_reader.h"

namespace agent::config {
namespace {

using pkl_reader::ObjectView;

// Reads the properties of one object into a record, key by key. A key that is absent or null
// keeps the record's default; the first failure is kept and later keys are skipped.
class Fields {
 public:
  Fields(const ObjectView& object, int& depth) : object_(object), depth_(depth) {}

  template <class T>
  Fields& operator()(std::string_view key, T& out) {
    if (!status_) return *this;
    const msgpack::object* value = object_.Find(key);
    if (value == nullptr) return *this;
    if (value->type == msgpack::type::NIL && !IsOptional<T>::value) return *this;
    using pkl_reader::Read;
    if (auto s = Read(*value, out, depth_); !s) status_ = Err(WithKey(key, s.error()));
    return *this;
  }

  /// A key holding one member of `kind`; a non-member fails with the enumeration's own text.
  Fields& Member(std::string_view key, std::string& out, const ConfigEnum& kind) {
    (*this)(key, out);
    if (status_) status_ = kind.Check(out);
    return *this;
  }

  Fields& Members(std::string_view key, std::vector<std::string>& out, const ConfigEnum& kind) {
    (*this)(key, out);
    for (const auto& item : out) {
      if (!status_) break;
      status_ = kind.Check(item);
    }
    return *this;
  }

  Fields& Base(GeneratorCfg& n) {
    return (*this)("name", n.name)("sourceName", n.sourceName)("threads", n.threads)(
        "outputBufferSize", n.outputBufferSize);
  }
  Fields& Base(TransformCfg& n) {
    return (*this)("name", n.name)("sourceName", n.sourceName)("threads", n.threads)(
        "outputBufferSize", n.outputBufferSize)("inputs", n.inputs);
  }
  Fields& Base(SinkCfg& n) {
    return (*this)("name", n.name)("sourceName", n.sourceName)("threads", n.threads)("inputs",
                                                                                     n.inputs);
  }

  Status Done() { return status_; }

 private:
  // Puts the key path in front of structural errors; an enumeration's error keeps its own text.
  static Error WithKey(std::string_view key, const Error& cause) {
    if (cause.As<IllegalEnumValue>() != nullptr) return cause;
    return Wrapf(cause, "{}", key);
  }

  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  const ObjectView& object_;
  int& depth_;
  Status status_;
};

// The records and the classes they are bound to.
Status Bind(Fields& f, BasicAuth& r) {
  return f("username", r.username)("password", r.password).Done();
}
Status Bind(Fields& f, JwtAuth& r) { return f("token", r.token).Done(); }
Status Bind(Fields& f, HeaderAuth& r) { return f("name", r.name)("value", r.value).Done(); }
Status Bind(Fields& f, NoAuth&) { return f.Done(); }
Status Bind(Fields& f, ServerCfg& r) {
  return f("credentials", r.credentials)("address", r.address)("timeout", r.timeout)(
             "retries", r.retries)("retryTimeout", r.retryTimeout)(
             "retryMaxTimeout", r.retryMaxTimeout)("insecureSkipVerify", r.insecureSkipVerify)
      .Done();
}
Status Bind(Fields& f, ScheduleCfg& r) { return f("interval", r.interval).Done(); }
Status Bind(Fields& f, Pagination& r) {
  return f.Member("direction", r.direction, kDirectionSort)("limit", r.limit).Done();
}
Status Bind(Fields& f, FeedsAPIRequestParams& r) {
  return f("path", r.path)
      .Members("fields", r.fields, kFeedIndicatorField)
      .Members("types", r.types, kIoCType)
      .Members("actions", r.actions, kFeedItemAction)("pagination", r.pagination)
      .Done();
}
Status Bind(Fields& f, FileCfg& r) {
  return f("name", r.name)("ext", r.ext)
      .Member("mode", r.mode, kFileMode)("maxFiles", r.maxFiles)("maxAge", r.maxAge)(
          "cleanInterval", r.cleanInterval)
      .Done();
}
Status Bind(Fields& f, FeedsAPIGeneratorCfg& r) {
  return f
      .Base(r)("schedule", r.schedule)("server", r.server)("filter", r.filter)("support", r.support)
      .Done();
}
Status Bind(Fields& f, FeedsDBGeneratorCfg& r) {
  return f.Base(r)("schedule", r.schedule)("delay", r.delay).Done();
}
Status Bind(Fields& f, FeedsFailedDBGeneratorCfg& r) {
  return f.Base(r)("feedGenName", r.feedGenName)("schedule", r.schedule)("delay", r.delay).Done();
}
Status Bind(Fields& f, DomainsAPIGeneratorCfg& r) {
  return f
      .Base(r)("schedule", r.schedule)("server", r.server)("pagination", r.pagination)("support",
                                                                                       r.support)
      .Done();
}
Status Bind(Fields& f, FilterCfg& r) { return f.Base(r)("filters", r.filters).Done(); }
Status Bind(Fields& f, MapperCfg& r) {
  return f
      .Base(r)("jsonpath", r.jsonpath)("jsonpathOrder", r.jsonpathOrder)("rules", r.rules)(
          "rulesOrder", r.rulesOrder)("flattens", r.flattens)("flatterDelimiter",
                                                              r.flatterDelimiter)
      .Done();
}
Status Bind(Fields& f, FeedsDBSinkCfg& r) { return f.Base(r).Done(); }
Status Bind(Fields& f, CSVSinkCfg& r) {
  return f
      .Base(r)("columns", r.columns)("file", r.file)("withHeaders", r.withHeaders)(
          "separator", r.separator)("quote", r.quote)("quoteAll", r.quoteAll)("useCRLF", r.useCRLF)(
          "useJSON", r.useJSON)("maxLines", r.maxLines)("idleInterval", r.idleInterval)
      .Done();
}
Status Bind(Fields& f, KafkaSinkCfg& r) { return f.Base(r)("kafka", r.kafka).Done(); }
Status Bind(Fields& f, CyberTraceSinkCfg& r) {
  return f
      .Base(r)("server", r.server)("columns", r.columns)("supplier", r.supplier)(
          "confidence", r.confidence)("retention", r.retention)("vendor", r.vendor)("cleanList",
                                                                                    r.cleanList)
      .Done();
}
Status Bind(Fields& f, MispSinkCfg& r) {
  return f
      .Base(r)("server", r.server)("threatActorsTagPrefix", r.threatActorsTagPrefix)(
          "malwareTagPrefix", r.malwareTagPrefix)("feedTagPrefix", r.feedTagPrefix)("customTags",
                                                                                    r.customTags)
      .Done();
}
Status Bind(Fields& f, NADSinkCfg& r) {
  return f.Base(r)("server", r.server)
      .Member("color", r.color, kNadListColor)
      .Member("type", r.type, kNadListType)("externalKey", r.externalKey)
      .Done();
}
Status Bind(Fields& f, LogFileParams& r) {
  return f("directory", r.directory)("name", r.name)("maxSize", r.maxSize)(
             "maxBackups", r.maxBackups)("maxAge", r.maxAge)("compress", r.compress)("localFormat",
                                                                                     r.localFormat)
      .Done();
}
Status Bind(Fields& f, LoggerSettings& r) {
  return f("logLevel", r.logLevel)("enableConsole", r.enableConsole)("logFormat", r.logFormat)(
             "fileParams", r.fileParams)
      .Done();
}
Status Bind(Fields& f, HealthCheck& r) { return f("host", r.host)("port", r.port).Done(); }
Status Bind(Fields& f, MetricsSettings& r) {
  return f("host", r.host)("port", r.port)("path", r.path)("serviceName", r.serviceName).Done();
}
Status Bind(Fields& f, PprofSettings& r) {
  return f("host", r.host)("port", r.port)("path", r.path).Done();
}
Status Bind(Fields& f, MigrationCredentials& r) {
  return f("address", r.address)("user", r.user)("password", r.password)("database", r.database)
      .Done();
}
Status Bind(Fields& f, Migration& r) {
  return f("driver", r.driver)("path", r.path)("credentials", r.credentials)("engine", r.engine)(
             "clusterName", r.clusterName)
      .Done();
}
Status Bind(Fields& f, Settings& r) {
  return f("logger", r.logger)("healthCheck", r.healthCheck)("metrics", r.metrics)(
             "migrations", r.migrations)("startGCAfterMessageProcess",
                                         r.startGCAfterMessageProcess)(
             "gracefulShutdownDelay", r.gracefulShutdownDelay)("pprof", r.pprof)
      .Done();
}
Status Bind(Fields& f, PipelineCfg& r) {
  return f("name", r.name)("inputs", r.inputs)("transforms", r.transforms)("sinks", r.sinks).Done();
}
Status Bind(Fields& f, SaslAuth& r) {
  return f("saslMechanism", r.saslMechanism)("saslUsername", r.saslUsername)("saslPassword",
                                                                             r.saslPassword)
      .Done();
}
Status Bind(Fields& f, KafkaCommon& r) {
  return f("brokers", r.brokers)("topics", r.topics)("version", r.version)("saslAuth", r.saslAuth)
      .Done();
}
Status Bind(Fields& f, RuntimeKafkaSinkCfg& r) {
  return f
      .Base(r)("common", r.common)("maxRequestSize", r.maxRequestSize)("lingerMs", r.lingerMs)(
          "batchNumMessages", r.batchNumMessages)("transactionId", r.transactionId)
      .Done();
}
Status Bind(Fields& f, ConsoleSinkCfg& r) { return f.Base(r).Done(); }

template <class T>
struct ClassOf;
#define AGENT_BIND_CLASS(Record, name)              \
  template <>                                       \
  struct ClassOf<Record> {                          \
    static constexpr std::string_view kName = name; \
  };
AGENT_BIND_CLASS(BasicAuth, "agent#BasicAuth")
AGENT_BIND_CLASS(JwtAuth, "agent#JwtAuth")
AGENT_BIND_CLASS(HeaderAuth, "agent#HeaderAuth")
AGENT_BIND_CLASS(NoAuth, "agent#NoAuth")
AGENT_BIND_CLASS(ServerCfg, "agent#ServerCfg")
AGENT_BIND_CLASS(ScheduleCfg, "agent#ScheduleCfg")
AGENT_BIND_CLASS(Pagination, "agent#Pagination")
AGENT_BIND_CLASS(FeedsAPIRequestParams, "agent#FeedsAPIRequestParams")
AGENT_BIND_CLASS(FileCfg, "agent#FileCfg")
AGENT_BIND_CLASS(FeedsAPIGeneratorCfg, "agent#FeedsAPIGenerator")
AGENT_BIND_CLASS(FeedsDBGeneratorCfg, "agent#FeedsDBGenerator")
AGENT_BIND_CLASS(FeedsFailedDBGeneratorCfg, "agent#FeedsFailedDBGenerator")
AGENT_BIND_CLASS(DomainsAPIGeneratorCfg, "agent#DomainsAPIGenerator")
AGENT_BIND_CLASS(FilterCfg, "agent#Filter")
AGENT_BIND_CLASS(MapperCfg, "agent#Mapper")
AGENT_BIND_CLASS(FeedsDBSinkCfg, "agent#FeedsDBSink")
AGENT_BIND_CLASS(CSVSinkCfg, "agent#CSVSink")
AGENT_BIND_CLASS(KafkaSinkCfg, "agent#KafkaSink")
AGENT_BIND_CLASS(CyberTraceSinkCfg, "agent#CyberTraceSink")
AGENT_BIND_CLASS(MispSinkCfg, "agent#MispSink")
AGENT_BIND_CLASS(NADSinkCfg, "agent#NADSink")
AGENT_BIND_CLASS(LogFileParams, "pipeline#LogFileParams")
AGENT_BIND_CLASS(LoggerSettings, "pipeline#LoggerSettings")
AGENT_BIND_CLASS(HealthCheck, "pipeline#HealthCheck")
AGENT_BIND_CLASS(MetricsSettings, "pipeline#MetricsSettings")
AGENT_BIND_CLASS(PprofSettings, "pipeline#PprofSettings")
AGENT_BIND_CLASS(MigrationCredentials, "pipeline#MigrationCredentials")
AGENT_BIND_CLASS(Migration, "pipeline#Migration")
AGENT_BIND_CLASS(Settings, "pipeline#Settings")
AGENT_BIND_CLASS(PipelineCfg, "pipeline#Pipeline")
AGENT_BIND_CLASS(SaslAuth, "pipeline#SaslAuth")
AGENT_BIND_CLASS(KafkaCommon, "pipeline#KafkaCommon")
AGENT_BIND_CLASS(RuntimeKafkaSinkCfg, "pipeline#KafkaSink")
AGENT_BIND_CLASS(ConsoleSinkCfg, "pipeline#ConsoleSink")
#undef AGENT_BIND_CLASS

Error NoRecord(std::string_view className) {
  return Errorf("no record is bound to class \"{}\"", className);
}

// Decodes the properties of an object known to be of T's class.
template <class T>
Status DecodeFields(const ObjectView& object, T& out, int& depth) {
  pkl_reader::DepthGuard guard(depth);
  if (guard.TooDeep()) return Err("configuration nested too deeply");
  Fields fields(object, depth);
  return Bind(fields, out);
}

template <class T>
Status DecodeRecord(const msgpack::object& value, T& out, int& depth) {
  AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(value));
  if (object.className != ClassOf<T>::kName) {
    return Err(Errorf("expected an object of class \"{}\", got class \"{}\"", ClassOf<T>::kName,
                      object.className));
  }
  return DecodeFields(object, out, depth);
}

// Node classes by name; nodes are polymorphic, so the class name picks the record.
using NodeFactory = std::function<Result<std::shared_ptr<NodeCfg>>(const ObjectView&, int&)>;

template <class T>
std::pair<const std::string_view, NodeFactory> NodeEntry() {
  return {ClassOf<T>::kName,
          [](const ObjectView& object, int& depth) -> Result<std::shared_ptr<NodeCfg>> {
            auto node = std::make_shared<T>();
            AGENT_TRY(DecodeFields(object, *node, depth));
            return node;
          }};
}

const std::unordered_map<std::string_view, NodeFactory>& NodeFactories() {
  static const std::unordered_map<std::string_view, NodeFactory> kFactories{
      NodeEntry<FeedsAPIGeneratorCfg>(),
      NodeEntry<FeedsDBGeneratorCfg>(),
      NodeEntry<FeedsFailedDBGeneratorCfg>(),
      NodeEntry<DomainsAPIGeneratorCfg>(),
      NodeEntry<FilterCfg>(),
      NodeEntry<MapperCfg>(),
      NodeEntry<FeedsDBSinkCfg>(),
      NodeEntry<CSVSinkCfg>(),
      NodeEntry<KafkaSinkCfg>(),
      NodeEntry<CyberTraceSinkCfg>(),
      NodeEntry<MispSinkCfg>(),
      NodeEntry<NADSinkCfg>(),
      NodeEntry<RuntimeKafkaSinkCfg>(),
      NodeEntry<ConsoleSinkCfg>(),
  };
  return kFactories;
}

template <class Kind>
Status ReadNode(const msgpack::object& value, std::shared_ptr<const Kind>& out, int& depth,
                std::string_view kindName) {
  AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(value));
  const auto& factories = NodeFactories();
  auto found = factories.find(object.className);
  if (found == factories.end()) return Err(NoRecord(object.className));
  AGENT_TRY_ASSIGN(auto node, found->second(object, depth));
  auto typed =
      std::dynamic_pointer_cast<const Kind>(std::shared_ptr<const NodeCfg>(std::move(node)));
  if (!typed) return Err(Errorf("class \"{}\" is not {}", object.className, kindName));
  out = std::move(typed);
  return {};
}

template <class T, class... Rest>
Status ReadCredentials(const ObjectView& object, Credentials& out, int& depth) {
  if (object.className == ClassOf<T>::kName) {
    T record;
    AGENT_TRY(DecodeFields(object, record, depth));
    out = std::move(record);
    return {};
  }
  if constexpr (sizeof...(Rest) > 0) {
    return ReadCredentials<Rest...>(object, out, depth);
  } else {
    return Err(
        Errorf("expected credentials (BasicAuth, JwtAuth, HeaderAuth or NoAuth), got class \"{}\"",
               object.className));
  }
}

}  // namespace

// Found by argument-dependent lookup from the generic readers of lists and optional values, so
// they live in the records' namespace; static keeps them private to this file.
#define AGENT_READ_RECORD(Record)                                             \
  static Status Read(const msgpack::object& value, Record& out, int& depth) { \
    return DecodeRecord(value, out, depth);                                   \
  }
AGENT_READ_RECORD(ServerCfg)
AGENT_READ_RECORD(ScheduleCfg)
AGENT_READ_RECORD(Pagination)
AGENT_READ_RECORD(FeedsAPIRequestParams)
AGENT_READ_RECORD(FileCfg)
AGENT_READ_RECORD(LogFileParams)
AGENT_READ_RECORD(LoggerSettings)
AGENT_READ_RECORD(HealthCheck)
AGENT_READ_RECORD(MetricsSettings)
AGENT_READ_RECORD(PprofSettings)
AGENT_READ_RECORD(MigrationCredentials)
AGENT_READ_RECORD(Migration)
AGENT_READ_RECORD(Settings)
AGENT_READ_RECORD(PipelineCfg)
AGENT_READ_RECORD(SaslAuth)
AGENT_READ_RECORD(KafkaCommon)
AGENT_READ_RECORD(RuntimeKafkaSinkCfg)
#undef AGENT_READ_RECORD

static Status Read(const msgpack::object& value, Credentials& out, int& depth) {
  AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(value));
  return ReadCredentials<NoAuth, BasicAuth, JwtAuth, HeaderAuth>(object, out, depth);
}
static Status Read(const msgpack::object& value, std::shared_ptr<const GeneratorCfg>& out,
                   int& depth) {
  return ReadNode(value, out, depth, "a generator");
}
static Status Read(const msgpack::object& value, std::shared_ptr<const TransformCfg>& out,
                   int& depth) {
  return ReadNode(value, out, depth, "a transform");
}
static Status Read(const msgpack::object& value, std::shared_ptr<const SinkCfg>& out, int& depth) {
  return ReadNode(value, out, depth, "a sink");
}

Result<Root> DecodeConfig(std::string_view encoded) {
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
  AGENT_TRY(fields("pipelines", root.pipelines)("settings", root.settings).Done());
  return root;
}

}  // namespace agent::config
