/*
 * Checks how NewFileOptions turns a file sink's configuration into options: defaults for empty
 * fields, the leading point of the extension, the parsing of the mode, and the refusal of names
 * that could lead out of the output directory. The tests are tables of cases that differ only in
 * the fields under test.
 */
#include "components/sinks/csv/file_cfg.h"

#include <gtest/gtest.h>

namespace agent::components {
namespace {

components::FileCfg Cfg(std::string name, std::string ext, std::string mode) {
  components::FileCfg cfg;
  cfg.name = std::move(name);
  cfg.ext = std::move(ext);
  cfg.mode = std::move(mode);
  return cfg;
}

TEST(FileOptionsTest, EmptyNamesTakeTheDefaultsAndExtensionsGetTheirPoint) {
  struct Case {
    std::string name, ext, want_name, want_ext;
  };
  for (const auto& c : std::vector<Case>{
           {"", "", "out", ".csv"},
           {"feeds", "tsv", "feeds", ".tsv"},
           {"feeds", ".tsv", "feeds", ".tsv"},
       }) {
    // The mode is a valid one throughout, so only the name or the extension can decide the result.
    auto options = NewFileOptions(Cfg(c.name, c.ext, "rolling"));
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->name, c.want_name);
    // "tsv" gains a point, while ".tsv" keeps its single one.
    EXPECT_EQ(options->ext, c.want_ext) << c.ext;
  }
}

TEST(FileOptionsTest, ModesAreReadWhateverTheLetterCaseAndOthersAreRefused) {
  struct Case {
    std::string mode;
    files::FileMode want;
  };
  for (const auto& c : std::vector<Case>{{"append", files::FileMode::kAppend},
                                         {"TRUNCATE", files::FileMode::kTruncate},
                                         {"truncate", files::FileMode::kTruncate},
                                         {"Rolling", files::FileMode::kRolling}}) {
    auto options = NewFileOptions(Cfg("out", "csv", c.mode));
    ASSERT_TRUE(options) << c.mode;
    EXPECT_EQ(options->mode, c.want) << c.mode;
  }
  // An unknown mode is an error that quotes the value, not a fall back to some default mode.
  auto refused = NewFileOptions(Cfg("out", "csv", "sometimes"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid files.FileMode value: 'sometimes'");
}

TEST(FileOptionsTest, NamesThatLeaveTheOutputDirectoryAreRefused) {
  struct Case {
    std::string name, ext, error;
  };
  // Two points in a row are refused even inside a name, as in "a..b", and the extension is held to
  // the same rule as the name. The explicit length of 6 keeps the NUL in the string; built from
  // the bare literal it would stop at "fe".
  for (const auto& c : std::vector<Case>{
           {"../feeds", "csv",
            "file name '../feeds' must not contain '/', '..' or a NUL character"},
           {"/etc/cron.d/x", "csv", "file name '/etc/cron.d/x'"},
           {"a..b", "csv", "file name 'a..b'"},
           {"feeds", "/../../x", "file ext '/../../x'"},
           {"feeds", "..", "file ext '..'"},
           {"feeds", "c/sv", "file ext 'c/sv'"},
           {std::string("fe\0eds", 6), "csv", "file name"},
       }) {
    auto options = NewFileOptions(Cfg(c.name, c.ext, "rolling"));
    ASSERT_FALSE(options) << c.name << c.ext;
    // Compared by prefix: the first case spells out the whole message, the others only the part
    // that tells which field was refused.
    EXPECT_TRUE(options.error().message().starts_with(c.error)) << options.error().message();
  }
  // A point inside a name is fine.
  EXPECT_TRUE(NewFileOptions(Cfg("feeds.v2", ".csv", "rolling")));
}

}  // namespace
}  // namespace agent::components
