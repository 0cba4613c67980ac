/*
 * Finds the migration files in a directory and loads their text. ListMigrationFiles keeps regular
 * files with the up suffix, takes the version from the digits before the first underscore, and
 * returns the files sorted so the caller can run them front to back. One bad name or repeated
 * version fails the whole listing. ReadMigrationFile then loads one entry of that list at a time.
 */
#include "runtime/migrations/migration_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace agent::runtime {
namespace {

constexpr std::string_view kUpSuffix = ".up.sql";

/// The version that starts `name` ("42_add_table.up.sql" -> 42), or nothing.
std::optional<std::int64_t> VersionOf(std::string_view name) {
  const auto underscore = name.find('_');
  if (underscore == 0 || underscore == std::string_view::npos) return std::nullopt;
  const auto digits = name.substr(0, underscore);
  // from_chars alone would accept a leading minus, so "-1_x.up.sql" is turned away here.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t version = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // Digits too large for int64, such as 99999999999999999999, end here with an out-of-range error.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return version;
}

}  // namespace

Result<std::vector<MigrationFile>> ListMigrationFiles(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) {
    return Err(Errorf("read migrations directory '{}': {}", directory.string(), ec.message()));
  }
  std::vector<MigrationFile> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kUpSuffix) || !it->is_regular_file(ec)) continue;
    const auto version = VersionOf(name);
    if (!version) {
      return Err(Errorf("migration file '{}' is not named <version>_<title>{}", name, kUpSuffix));
    }
    files.push_back({*version, name, it->path()});
  }
  // A failed increment makes `it` the end iterator, so the loop stops as if finished and only `ec`
  // tells the two apart.
  if (ec) {
    return Err(Errorf("read migrations directory '{}': {}", directory.string(), ec.message()));
  }

  std::sort(files.begin(), files.end(), [](const MigrationFile& a, const MigrationFile& b) {
    return a.version != b.version ? a.version < b.version : a.name < b.name;
  });
  // Sorting put equal versions side by side, so comparing neighbours is enough: "01_b.up.sql" and
  // "1_a.up.sql" both parse to 1 and are rejected.
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].version == files[i - 1].version) {
      return Err(Errorf("migration files '{}' and '{}' share version {}", files[i - 1].name,
                        files[i].name, files[i].version));
    }
  }
  return files;
}

Result<std::string> ReadMigrationFile(const MigrationFile& file) {
  std::ifstream in(file.path, std::ios::binary);
  if (!in) {
    return Err(Errorf("read migration file '{}': {}", file.path.string(), std::strerror(errno)));
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace agent::runtime
