/*
 * Holds one CSV sink node's settings as a plain record: Bind writes the public members, and the
 * const getters hand them on. Nothing here checks a value, so readers must cope with whatever the
 * configuration gave.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "components/sinks/csv/file_cfg.h"
#include "config/node.h"
#include "config/units.h"

namespace agent::components {

/// The record of class "agent#CSVSink"; members carry the Pkl key names and the defaults of
/// pkl/agent.pkl.
struct CSVSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "agent#CSVSink";
  std::vector<std::string> columns;
  FileCfg file;
  bool withHeaders = true;
  // Text rather than a single character, so neither this nor `quote` is held to a length of one by
  // its type.
  std::string separator = ",";
  std::string quote = "\"";
  bool quoteAll = false;
  bool useCRLF = false;
  bool useJSON = false;
  std::int64_t maxLines = 0;
  config::Duration idleInterval{0, "s"};

  std::string_view TypeName() const override { return "agent.CSVSink"; }
  // Getters returning a reference point into this record; copy the value if it must outlive it.
  const std::vector<std::string>& GetColumns() const { return columns; }
  const FileCfg& GetFile() const { return file; }
  bool GetWithHeaders() const { return withHeaders; }
  const std::string& GetSeparator() const { return separator; }
  const std::string& GetQuote() const { return quote; }
  bool GetQuoteAll() const { return quoteAll; }
  bool GetUseCRLF() const { return useCRLF; }
  bool GetUseJSON() const { return useJSON; }
  std::int64_t GetMaxLines() const { return maxLines; }
  const config::Duration& GetIdleInterval() const { return idleInterval; }
};

Status Bind(config::Fields& fields, CSVSinkCfg& record);

}  // namespace agent::components
