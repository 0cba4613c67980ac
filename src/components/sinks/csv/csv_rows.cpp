/*
 * Checks the CSV settings once and then turns records into rows. Row goes through EachCell, the
 * same walk CSVSink uses, so both produce the same cells in the same order.
 */
#include "components/sinks/csv/csv_rows.h"

namespace agent::components {

Result<CSVRows> CSVRows::Of(const CSVSinkCfg& cfg) {
  if (cfg.columns.empty()) return Err("no columns provided for writing to CSV file");
  if (cfg.separator.empty()) return Err("no separator provided for writing to CSV file");
  if (cfg.quote.empty()) return Err("no quote provided for writing to CSV file");
  CSVRows rows;
  rows.columns_ = cfg.columns;
  // front() needs a non-empty string, which the checks above ensure. Only the first character
  // counts: a separator of ";;" acts as ";".
  rows.format_ =
      files::CSVFormat{cfg.separator.front(), cfg.quote.front(), cfg.quoteAll, cfg.useCRLF};
  rows.stringer_ = cfg.useJSON ? stringer::AppendJSON : stringer::AppendPlain;
  return rows;
}

std::string CSVRows::Row(const json::Value& record) const {
  std::string row;
  std::string cell;
  bool first = true;
  EachCell(record, cell, [&](std::string_view text) {
    files::AppendCSVField(row, text, format_, first);
    first = false;
  });
  files::AppendCSVRowEnd(row, format_);
  return row;
}

}  // namespace agent::components
