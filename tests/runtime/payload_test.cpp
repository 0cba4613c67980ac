/*
 * Pins down the copy-on-write rule of payloads: copies and shared readers see one object until a
 * holder asks to write, and then only that holder moves to its own object. Comparing pointers
 * tells sharing apart from equal contents.
 */
#include "runtime/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::runtime {
namespace {

using Words = std::vector<std::string>;

TEST(RuntimeValue, CopiesShareUntilOneWritesThenOnlyTheWriterChanges) {
  Payload original = Payload::Make(Words{"a", "b"});
  Payload copy = original;
  EXPECT_EQ(copy.Get<Words>(), original.Get<Words>()) << "a copy shares the payload";

  copy.Mutable<Words>()->push_back("c");
  EXPECT_EQ(*original.Get<Words>(), (Words{"a", "b"}));
  EXPECT_EQ(*copy.Get<Words>(), (Words{"a", "b", "c"}));

  // The only holder writes in place.
  const Words* before = copy.Get<Words>();
  // The write of "c" already separated the two payloads, so this one needs no further copy and the
  // address stays the same.
  copy.Mutable<Words>()->push_back("d");
  EXPECT_EQ(copy.Get<Words>(), before);
}

TEST(RuntimeValue, SharedPayloadKeepsTheWriterFromChangingIt) {
  Payload value = Payload::Make(Words{"a"});
  std::shared_ptr<const Words> reader = value.Share<Words>();
  value.Mutable<Words>()->push_back("b");
  EXPECT_EQ(*reader, (Words{"a"}));
  EXPECT_EQ(*value.Get<Words>(), (Words{"a", "b"}));
}

TEST(RuntimeValue, CloneIsIndependentAndWrongTypeIsNotWritable) {
  Payload value = Payload::Make(Words{"a"});
  Payload clone = value.Clone();
  EXPECT_NE(clone.Get<Words>(), value.Get<Words>());
  EXPECT_EQ(*clone.Get<Words>(), *value.Get<Words>());
  // Asking for a type other than the stored one yields null, so callers must check before writing.
  EXPECT_EQ(value.Mutable<std::string>(), nullptr);
  EXPECT_TRUE(Payload().Clone().IsNil());
}

}  // namespace
}  // namespace agent::runtime
