#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/node.h"
#include "config/root.h"
#include "config/units.h"

// Records of the Pkl module "agent". Members carry the Pkl key names and the defaults of
// pkl/agent.pkl; enumeration keys hold the member text, already checked when decoded.
// Component records offer read-only Get accessors named after their keys.

namespace agent::config {

struct BasicAuth {
  std::string username;
  std::string password;
};

/// Bearer-token authentication.
struct JwtAuth {
  std::string token;
};

/// One fixed request header.
struct HeaderAuth {
  std::string name;
  std::string value;
};

struct NoAuth {};

/// How a client authenticates: exactly one of the four credential classes. A value type, so a
/// ServerCfg copies as a whole; visit it with std::visit or test it with std::get_if.
using Credentials = std::variant<NoAuth, BasicAuth, JwtAuth, HeaderAuth>;

/// Connection settings of one remote service.
struct ServerCfg {
  Credentials credentials;
  std::string address;
  Duration timeout{30, "s"};
  std::int64_t retries = 3;
  Duration retryTimeout{1, "s"};
  Duration retryMaxTimeout{30, "s"};
  bool insecureSkipVerify = false;
};

struct ScheduleCfg {
  Duration interval{1, "min"};
};

struct Pagination {
  /// DirectionSort: "ASC" or "DESC".
  std::string direction = "ASC";
  std::int64_t limit = 1000;
};

/// What the feeds API generator downloads.
struct FeedsAPIRequestParams {
  /// Sub-path appended to the request path; absent is not the same as empty.
  std::optional<std::string> path;
  /// FeedIndicatorField members.
  std::vector<std::string> fields;
  /// IoCType members.
  std::vector<std::string> types;
  /// FeedItemAction members.
  std::vector<std::string> actions;
  Pagination pagination;
};

/// Output files of a file-writing sink.
struct FileCfg {
  std::string name = "feeds";
  std::string ext = "csv";
  /// FileMode: "append", "rolling" or "truncate".
  std::string mode = "rolling";
  std::int64_t maxFiles = 10;
  /// Days.
  std::int64_t maxAge = 7;
  Duration cleanInterval{1, "h"};
};

struct FeedsAPIGeneratorCfg : GeneratorCfg {
  ScheduleCfg schedule;
  ServerCfg server;
  FeedsAPIRequestParams filter;
  std::string support;

  std::string_view TypeName() const override { return "agent.FeedsAPIGenerator"; }
  const ScheduleCfg& GetSchedule() const { return schedule; }
  const ServerCfg& GetServer() const { return server; }
  const FeedsAPIRequestParams& GetFilter() const { return filter; }
  const std::string& GetSupport() const { return support; }
};

struct FeedsDBGeneratorCfg : GeneratorCfg {
  ScheduleCfg schedule;
  Duration delay{0, "s"};

  std::string_view TypeName() const override { return "agent.FeedsDBGenerator"; }
  const ScheduleCfg& GetSchedule() const { return schedule; }
  const Duration& GetDelay() const { return delay; }
};

struct FeedsFailedDBGeneratorCfg : GeneratorCfg {
  /// `name` of the FeedsDBGenerator whose failures this node resends.
  std::string feedGenName;
  ScheduleCfg schedule;
  Duration delay{0, "s"};

  std::string_view TypeName() const override { return "agent.FeedsFailedDBGenerator"; }
  const std::string& GetFeedGenName() const { return feedGenName; }
  const ScheduleCfg& GetSchedule() const { return schedule; }
  const Duration& GetDelay() const { return delay; }
};

struct DomainsAPIGeneratorCfg : GeneratorCfg {
  ScheduleCfg schedule;
  ServerCfg server;
  Pagination pagination;
  std::string support;

  std::string_view TypeName() const override { return "agent.DomainsAPIGenerator"; }
  const ScheduleCfg& GetSchedule() const { return schedule; }
  const ServerCfg& GetServer() const { return server; }
  const Pagination& GetPagination() const { return pagination; }
  const std::string& GetSupport() const { return support; }
};

struct FilterCfg : TransformCfg {
  std::vector<std::string> filters;

  std::string_view TypeName() const override { return "agent.Filter"; }
  const std::vector<std::string>& GetFilters() const { return filters; }
};

struct MapperCfg : TransformCfg {
  std::map<std::string, std::string> jsonpath;
  std::vector<std::string> jsonpathOrder;
  std::map<std::string, std::string> rules;
  std::vector<std::string> rulesOrder;
  std::vector<std::string> flattens;
  std::string flatterDelimiter = ".";

  std::string_view TypeName() const override { return "agent.Mapper"; }
  const std::map<std::string, std::string>& GetJsonpath() const { return jsonpath; }
  const std::vector<std::string>& GetJsonpathOrder() const { return jsonpathOrder; }
  const std::map<std::string, std::string>& GetRules() const { return rules; }
  const std::vector<std::string>& GetRulesOrder() const { return rulesOrder; }
  const std::vector<std::string>& GetFlattens() const { return flattens; }
  const std::string& GetFlatterDelimiter() const { return flatterDelimiter; }
};

struct FeedsDBSinkCfg : SinkCfg {
  std::string_view TypeName() const override { return "agent.FeedsDBSink"; }
};

struct CSVSinkCfg : SinkCfg {
  std::vector<std::string> columns;
  FileCfg file;
  bool withHeaders = true;
  std::string separator = ",";
  std::string quote = "\"";
  bool quoteAll = false;
  bool useCRLF = false;
  bool useJSON = false;
  std::int64_t maxLines = 0;
  Duration idleInterval{0, "s"};

  std::string_view TypeName() const override { return "agent.CSVSink"; }
  const std::vector<std::string>& GetColumns() const { return columns; }
  const FileCfg& GetFile() const { return file; }
  bool GetWithHeaders() const { return withHeaders; }
  const std::string& GetSeparator() const { return separator; }
  const std::string& GetQuote() const { return quote; }
  bool GetQuoteAll() const { return quoteAll; }
  bool GetUseCRLF() const { return useCRLF; }
  bool GetUseJSON() const { return useJSON; }
  std::int64_t GetMaxLines() const { return maxLines; }
  const Duration& GetIdleInterval() const { return idleInterval; }
};

struct KafkaSinkCfg : SinkCfg {
  /// The runtime's Kafka sink settings; absent when configured as null.
  std::optional<RuntimeKafkaSinkCfg> kafka;

  std::string_view TypeName() const override { return "agent.KafkaSink"; }
  const std::optional<RuntimeKafkaSinkCfg>& GetKafka() const { return kafka; }
};

struct CyberTraceSinkCfg : SinkCfg {
  ServerCfg server;
  std::vector<std::string> columns;
  std::string supplier;
  std::int64_t confidence = 100;
  Duration retention{30, "d"};
  std::string vendor;
  bool cleanList = false;

  std::string_view TypeName() const override { return "agent.CyberTraceSink"; }
  const ServerCfg& GetServer() const { return server; }
  const std::vector<std::string>& GetColumns() const { return columns; }
  const std::string& GetSupplier() const { return supplier; }
  std::int64_t GetConfidence() const { return confidence; }
  const Duration& GetRetention() const { return retention; }
  const std::string& GetVendor() const { return vendor; }
  bool GetCleanList() const { return cleanList; }
};

struct MispSinkCfg : SinkCfg {
  ServerCfg server;
  std::string threatActorsTagPrefix;
  std::string malwareTagPrefix;
  std::string feedTagPrefix;
  std::vector<std::string> customTags;

  std::string_view TypeName() const override { return "agent.MispSink"; }
  const ServerCfg& GetServer() const { return server; }
  const std::string& GetThreatActorsTagPrefix() const { return threatActorsTagPrefix; }
  const std::string& GetMalwareTagPrefix() const { return malwareTagPrefix; }
  const std::string& GetFeedTagPrefix() const { return feedTagPrefix; }
  const std::vector<std::string>& GetCustomTags() const { return customTags; }
};

struct NADSinkCfg : SinkCfg {
  ServerCfg server;
  /// NadListColor member, e.g. "red".
  std::string color = "red";
  /// NadListType member, e.g. "ip".
  std::string type = "ip";
  std::string externalKey;

  std::string_view TypeName() const override { return "agent.NADSink"; }
  const ServerCfg& GetServer() const { return server; }
  const std::string& GetColor() const { return color; }
  const std::string& GetType() const { return type; }
  const std::string& GetExternalKey() const { return externalKey; }
};

}  // namespace agent::config
