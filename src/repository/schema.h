#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "repository/session.h"

namespace agent::repository {

struct ColumnDef {
  std::string_view name;
  /// Type and constraints as written in CREATE TABLE.
  std::string_view definition;
  /// Type and constraints for adding the column to an older table; empty when it cannot be
  /// added (a key column). A NOT NULL column gets its zero value as default here.
  std::string_view added_definition;
};

struct IndexDef {
  std::string_view name;
  bool unique = false;
  /// Quoted column list, in order.
  std::string_view columns;
};

struct TableDef {
  std::string_view name;
  std::vector<ColumnDef> columns;
  /// Table constraints after the columns, e.g. a PRIMARY KEY clause; may be empty.
  std::string_view constraints;
  std::vector<IndexDef> indexes;
};

const TableDef& FeedsTable();
const TableDef& SinkStatesTable();
const TableDef& SinkErrorsTable();
const TableDef& FeedsStatesTable();
const TableDef& DomainsStatesTable();

/// Brings `table` up to date in one transaction: creates it when missing, adds missing columns
/// and creates missing indexes. Existing rows stay.
Status Migrate(const Session& session, const TableDef& table);

/// Drops `tables` and creates them again, empty, in one transaction: a reader sees the old tables
/// or the new ones, never a table missing in between.
Status Recreate(const Session& session, const std::vector<const TableDef*>& tables);

}  // namespace agent::repository
