#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "repository/database.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace agent::testing {

/// A database file in a temp directory of its own.
class DbTest : public ::testing::Test {
 protected:
  std::filesystem::path DbFile() const { return dir_.path() / "db.sqlite"; }

  std::shared_ptr<repository::Database> OpenDb(repository::DatabaseOptions options = {}) {
    auto db = repository::NewSQLiteDB(DbFile().string(), options);
    EXPECT_TRUE(db) << db.error().message();
    return db ? *db : nullptr;
  }

  TempDir dir_;
};

}  // namespace agent::testing
