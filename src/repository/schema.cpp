/*
 * Turns constant table descriptions into SQLite statements that create a table or bring an older
 * one up to date. A caller passes the description from one of the accessors to Migrate, or several
 * to Recreate, and both run MigrateIn inside a single transaction. Within it the table comes
 * first, then its missing columns, then its indexes, since each step relies on the one before. An
 * error at any step is passed up and rolls back the whole change.
 */
#include "repository/schema.h"

#include <fmt/format.h>

#include <set>
#include <string>

namespace agent::repository {

// Table and column names below are constants of this file; they are the only names ever
// written into statement text. Values always travel as bound arguments.

const TableDef& FeedsTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and Recreate can take pointers to it.
  static const TableDef table{
      .name = "feeds",
      .columns = {{"id", "text", ""},
                  {"type", "text", "text"},
                  {"value", "text", "text"},
                  {"zone", "text", "text"},
                  {"updated_at", "integer", "integer"},
                  {"body", "blob", "blob"}},
      .constraints = R"(PRIMARY KEY ("id"))",
      .indexes = {{"idx_feeds_updated_at", false, R"("updated_at")"}},
  };
  return table;
}

const TableDef& SinkStatesTable() {
  static const TableDef table{
      .name = "sink_states",
      .columns = {{"name", "text", ""},
                  {"from", "integer NOT NULL DEFAULT 0", "integer NOT NULL DEFAULT 0"}},
      .constraints = R"(PRIMARY KEY ("name"))",
      .indexes = {},
  };
  return table;
}

const TableDef& SinkErrorsTable() {
  // The unique index allows one row per pair of `feed_id` and `name`. The other index leads with
  // `name` and `sent`, so a lookup by these two finds its rows already ordered by `error_date`.
  static const TableDef table{
      .name = "sink_errors",
      .columns = {{"id", "integer PRIMARY KEY AUTOINCREMENT", ""},
                  {"feed_id", "text NOT NULL", "text NOT NULL DEFAULT ''"},
                  {"name", "text NOT NULL", "text NOT NULL DEFAULT ''"},
                  {"sent", "integer NOT NULL", "integer NOT NULL DEFAULT 0"},
                  {"error_date", "integer", "integer"},
                  {"error_msg", "text", "text"}},
      .constraints = "",
      .indexes = {{"idx_sink_errors_feed_name", true, R"("feed_id","name")"},
                  {"idx_sink_errors_name_status_error_feed", false,
                   R"("name","sent","error_date","feed_id")"}},
  };
  return table;
}

const TableDef& FeedsStatesTable() {
  static const TableDef table{
      .name = "feeds_states",
      .columns = {{"id", "integer PRIMARY KEY AUTOINCREMENT DEFAULT 1", ""},
                  {"user_settings_hash", "integer NOT NULL", "integer NOT NULL DEFAULT 0"},
                  {"from", "integer NOT NULL", "integer NOT NULL DEFAULT 0"},
                  {"error", "text", "text"}},
      .constraints = "",
      .indexes = {},
  };
  return table;
}

const TableDef& DomainsStatesTable() {
  static const TableDef table{
      .name = "domains_states",
      .columns = {{"id", "integer PRIMARY KEY AUTOINCREMENT DEFAULT 1", ""},
                  {"from", "integer NOT NULL", "integer NOT NULL DEFAULT 0"},
                  {"error", "text", "text"}},
      .constraints = "",
      .indexes = {},
  };
  return table;
}

namespace {

// Names are quoted because `from` is an SQL keyword. For `sink_states` the column list becomes
// `"name" text,"from" integer NOT NULL DEFAULT 0,PRIMARY KEY ("name")`.
std::string CreateTableSql(const TableDef& table) {
  std::string columns;
  for (const auto& column : table.columns) {
    if (!columns.empty()) columns += ",";
    columns += fmt::format(R"("{}" {})", column.name, column.definition);
  }
  if (!table.constraints.empty()) columns += fmt::format(",{}", table.constraints);
  return fmt::format(R"(CREATE TABLE IF NOT EXISTS "{}" ({}))", table.name, columns);
}

Result<std::set<std::string>> ExistingColumns(Executor& exec, const TableDef& table) {
  std::set<std::string> names;
  const SqlValue args[] = {table.name};
  AGENT_TRY(exec.Query("SELECT name FROM pragma_table_info(?)", args,
                       [&](const Row& row) { names.insert(row.Text(0)); }));
  return names;
}

// Compares names only: a column that exists with another type or constraint is left as it is, and
// columns unknown to `table` stay.
Status AddMissingColumns(Executor& exec, const TableDef& table) {
  AGENT_TRY_ASSIGN(auto existing, ExistingColumns(exec, table));
  for (const auto& column : table.columns) {
    if (existing.contains(std::string(column.name))) continue;
    // SQLite cannot add a primary key column to an existing table, so the migration stops here
    // with an error.
    if (column.added_definition.empty()) {
      return Err(fmt::format(R"(table "{}" lacks its key column "{}")", table.name, column.name));
    }
    AGENT_TRY(exec.Exec(fmt::format(R"(ALTER TABLE "{}" ADD COLUMN "{}" {})", table.name,
                                    column.name, column.added_definition)));
  }
  return {};
}

// Safe to repeat: on an up-to-date table the statements find nothing to do. Columns are added
// before the indexes because an index may name a column that an older table lacks. Creating a
// unique index fails if existing rows hold duplicates.
Status MigrateIn(Executor& exec, const TableDef& table) {
  AGENT_TRY(exec.Exec(CreateTableSql(table)));
  AGENT_TRY(AddMissingColumns(exec, table));
  for (const auto& index : table.indexes) {
    AGENT_TRY(exec.Exec(fmt::format(R"(CREATE {}INDEX IF NOT EXISTS "{}" ON "{}"({}))",
                                    index.unique ? "UNIQUE " : "", index.name, table.name,
                                    index.columns)));
  }
  return {};
}

}  // namespace

Status Migrate(const Session& session, const TableDef& table) {
  return session.Transaction([&](Executor& exec) { return MigrateIn(exec, table); });
}

Status Recreate(const Session& session, const std::vector<const TableDef*>& tables) {
  return session.Transaction([&](Executor& exec) -> Status {
    // All tables are dropped before the first is created. A dropped table takes its indexes with
    // it, which frees their names for MigrateIn.
    for (const TableDef* table : tables) {
      AGENT_TRY(exec.Exec(fmt::format(R"(DROP TABLE IF EXISTS "{}")", table->name)));
    }
    for (const TableDef* table : tables) AGENT_TRY(MigrateIn(exec, *table));
    return {};
  });
}

}  // namespace agent::repository
