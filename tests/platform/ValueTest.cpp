/*
 * Checks how a Value tells absence from emptiness, how its numeric reads convert, and how failed
 * lookups lead to none or a fallback.
 */
#include "platform/plist/Value.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

TEST(ValueTest, NoneIsKeptApartFromEmptyValues) {
  EXPECT_TRUE(Value().isNone());
  EXPECT_FALSE(Value(std::string()).isNone());
  EXPECT_FALSE(Value(Array{}).isNone());
  EXPECT_NE(Value(), Value(""));
}

// Doubles are cut toward zero (-2.9 gives -2) and held at the 64-bit limits. NaN reads as integer
// 0 yet boolean true, so the boolean cannot be taken from the converted integer. A string of
// digits gives neither.
TEST(ValueTest, NumericReadsConvertLikePropertyListReaders) {
  struct Case {
    Value value;
    std::optional<std::int64_t> integer;
    std::optional<bool> boolean;
  } cases[] = {
      {Value(2.9), 2, true},
      {Value(-2.9), -2, true},
      {Value(1e300), std::numeric_limits<std::int64_t>::max(), true},
      {Value(-1e300), std::numeric_limits<std::int64_t>::min(), true},
      {Value(std::numeric_limits<double>::quiet_NaN()), 0, true},
      {Value(true), 1, true},
      {Value(0), 0, false},
      {Value("12"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.describe());
    EXPECT_EQ(c.value.integer(), c.integer);
    EXPECT_EQ(c.value.boolean(), c.boolean);
  }
}

TEST(ValueTest, LookupOnMissingKeyOrNonDictionaryIsNone) {
  Value dict(Dictionary{{"a", Value(1)}});
  EXPECT_EQ(dict["a"].integerOr(0), 1);
  EXPECT_TRUE(dict["b"].isNone());
  // Indexing a number yields none instead of failing, so chained lookups need no type check.
  EXPECT_TRUE(Value(3)["a"].isNone());
  EXPECT_EQ(Value(3).stringOr("fallback"), "fallback");
}

}  // namespace
}  // namespace platform
