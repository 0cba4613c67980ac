#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "components/sinks/csv/csv_sink_cfg.h"
#include "json/value.h"
#include "tools/files/csv_writer.h"
#include "tools/stringer/stringer.h"

namespace agent::components {

/// What makes the rows of a CSV sink, taken from its settings once: the columns in order, the
/// conversion of a value into a cell (plain text, or JSON with `useJSON`) and the CSV format.
class CSVRows {
 public:
  /// Refuses the settings the sink refuses: no columns, an empty separator or quote.
  static Result<CSVRows> Of(const CSVSinkCfg& cfg);

  CSVRows() = default;

  const std::vector<std::string>& Columns() const { return columns_; }
  const files::CSVFormat& Format() const { return format_; }

  /// Hands the cells of the row of `record` to `field`, in column order: the value under each
  /// column, null when the record lacks it, as text. `cell` holds the text while `field` runs.
  template <class Field>
  void EachCell(const json::Value& record, std::string& cell, Field&& field) const {
    static const json::Value kNull;
    for (const std::string& column : columns_) {
      const json::Value* value = record.Find(column);
      cell.clear();
      stringer_(cell, value != nullptr ? *value : kNull);
      field(std::string_view(cell));
    }
  }

  /// The row of `record` as the sink writes it into its file, line break included.
  std::string Row(const json::Value& record) const;

 private:
  std::vector<std::string> columns_;
  files::CSVFormat format_;
  stringer::Stringer stringer_ = stringer::AppendPlain;
};

}  // namespace agent::components
