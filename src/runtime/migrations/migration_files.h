#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace agent::runtime {

/// One migration: a file named `<version>_<title>.up.sql`.
struct MigrationFile {
  std::int64_t version = 0;
  /// The file name, as the migrations table records it and errors name it.
  std::string name;
  std::filesystem::path path;
};

/// The migrations in `directory`, in version order. Files ending in ".down.sql" and files that
/// do not end in ".up.sql" are not migrations and are passed over; a ".up.sql" file whose name
/// does not start with a version and "_", and two files of one version, are errors rather than
/// migrations that would silently never run.
Result<std::vector<MigrationFile>> ListMigrationFiles(const std::filesystem::path& directory);

/// The text of `file`.
Result<std::string> ReadMigrationFile(const MigrationFile& file);

}  // namespace agent::runtime
