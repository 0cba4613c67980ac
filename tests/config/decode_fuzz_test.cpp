#include <gtest/gtest.h>

#include <msgpack.hpp>
#include <random>

#include "components/declarations.h"
#include "config/decode.h"
#include "pkl/evaluator.h"
#include "pkl/pkl_paths.h"

namespace agent::config {
namespace {

/// Decodes with every declared class, as the agent does.
Result<Root> Decode(std::string_view encoded) {
  static const NodeClasses kClasses = runtime::NodeClassesOf(components::Declarations());
  return DecodeConfig(encoded, kClasses);
}

// The encoding of the example that uses every class: the richest honest input there is.
std::string ExampleEncoding() {
  pkl::EvaluatorOptions options;
  options.schemaDir = agent::testing::SchemaDir();
  options.pklExec = agent::testing::PklBinary();
  auto bytes = pkl::EvaluateModule(
      std::filesystem::path(AGENT_SOURCE_DIR) / "examples" / "all-components.pkl", options);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return *bytes;
}

TEST(DecodeFuzz, TruncatedInputNeverCrashesAndNeverDecodes) {
  const std::string full = ExampleEncoding();
  ASSERT_TRUE(Decode(full)) << "the untouched encoding must decode";
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(Decode(std::string_view(full).substr(0, n))) << "prefix of " << n << " bytes";
  }
}

TEST(DecodeFuzz, MutatedInputNeverCrashes) {
  const std::string full = ExampleEncoding();
  // Fixed seeds replay the same corpus on every run.
  for (std::uint32_t seed : {1u, 7u, 42u, 2024u, 65537u}) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
      std::string bytes = full;
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) {
        bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
      }
      // Either outcome is fine; what matters is an answer instead of a crash or a hang.
      auto result = Decode(bytes);
      if (!result) {
        EXPECT_FALSE(result.error().message().empty());
      }
    }
  }
}

TEST(DecodeFuzz, RandomBytesAndHostileShapesAreRejected) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    (void)Decode(bytes);
  }

  // An array header that claims four billion elements in a handful of bytes.
  EXPECT_FALSE(Decode(std::string("\xdd\xff\xff\xff\xff\x01", 6)));

  // Listings nested far deeper than any configuration: rejected, not recursed into.
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> pk(&buf);
  constexpr int kLevels = 5000;
  for (int i = 0; i < kLevels; ++i) {
    pk.pack_array(2);
    pk.pack(5);
  }
  pk.pack_nil();
  EXPECT_FALSE(Decode(std::string_view(buf.data(), buf.size())));
}

}  // namespace
}  // namespace agent::config
