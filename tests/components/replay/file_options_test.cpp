#include "components/sinks/file_options.h"

#include <gtest/gtest.h>

namespace agent::components {
namespace {

config::FileCfg Cfg(std::string name, std::string ext, std::string mode) {
  config::FileCfg cfg;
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
    auto options = NewFileOptions(Cfg(c.name, c.ext, "rolling"));
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->name, c.want_name);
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
  auto refused = NewFileOptions(Cfg("out", "csv", "sometimes"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid files.FileMode value: 'sometimes'");
}

}  // namespace
}  // namespace agent::components
