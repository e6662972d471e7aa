/*
 * Checks the limits on custom properties and the comparison, JSON form and archiving of typed
 * properties. Custom properties reject bad input by logging an error and leaving the stored map as
 * it was, so those tests read both the captured log and a copy of the map. Typed properties are
 * written to JSON text and to an archive, then read back and compared with the value that went in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TelemetryTestSupport.h"
#include "telemetry/core/Logs/DRTLCustomProperties.h"
#include "telemetry/core/Logs/DRTLTypedProperty.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

using testing_support::LogCapture;

TEST(DRTLCustomPropertiesTest, KeysAndValuesAreChecked) {
  struct Row {
    std::string key;
    std::optional<std::string> value;
    bool stored;
    const char* message;
  };
  // The length limits are tested on both sides: 128 characters are stored and 129 are refused, for
  // keys as well as values. A row with a null message expects the property to be stored.
  const Row rows[] = {
      {"a1", std::string("v"), true, nullptr},
      {"Z", std::string("v"), true, nullptr},
      {"1a", std::string("v"), false, "must match"},
      {"a-b", std::string("v"), false, "must match"},
      {"a b", std::string("v"), false, "must match"},
      {"", std::string("v"), false, "must match"},
      {std::string(128, 'k'), std::string("v"), true, nullptr},
      {std::string(129, 'k'), std::string("v"), false, "length cannot be longer than \"128\" characters."},
      {"longValue", std::string(128, 'v'), true, nullptr},
      {"tooLong", std::string(129, 'v'), false, "value length cannot be longer than \"128\" characters."},
      {"missing", std::nullopt, false, "cannot be null, did you mean to call clear?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    LogCapture capture;
    DRTLCustomProperties properties;
    properties.setString(row.value, row.key);
    EXPECT_EQ(properties.propertiesImmutableCopy().size(), row.stored ? 1u : 0u);
    if (row.message) {
      EXPECT_TRUE(capture.contains(DRTLLogLevelError, row.message));
    }
  }
}

TEST(DRTLCustomPropertiesTest, SixtyKeysAtMostAndNoNaN) {
  LogCapture capture;
  DRTLCustomProperties properties;
  // The loop fills the map with key0 to key59, so key60 would be the 61st item and is refused with
  // an error.
  for (int i = 0; i < 60; ++i) properties.setNumber(std::int64_t{i}, "key" + std::to_string(i));
  properties.setBool(false, "key60");
  EXPECT_EQ(properties.propertiesImmutableCopy().size(), 60u);
  EXPECT_TRUE(capture.contains(DRTLLogLevelError, "Custom properties cannot contain more than \"60\" items."));
  // Keys that exist can still be changed when the map is full, because the count does not grow.
  // The set and the clear each log one warning, which makes two.
  properties.setBool(false, "key0").clearPropertyForKey("key1");
  EXPECT_EQ(capture.count(DRTLLogLevelWarning, "is already set or cleared and will be overridden."), 2);
  auto copy = properties.propertiesImmutableCopy();
  EXPECT_EQ(copy["key0"], DRTLCustomPropertyValue(false));
  EXPECT_EQ(copy["key1"], DRTLCustomPropertyValue(DRTLCustomPropertyClear{}));
  // A refused number must not wipe the earlier one: key2 still holds the 2 that the loop stored.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    properties.setNumber(bad, "key2");
    EXPECT_EQ(properties.propertiesImmutableCopy()["key2"], DRTLCustomPropertyValue(std::int64_t{2}));
  }
  EXPECT_EQ(capture.count(DRTLLogLevelError, "Custom property value cannot be NaN or infinite."), 2);
  EXPECT_EQ(DRTLCustomPropertiesLog::serializeProperty(false).dump(), R"({"type":"boolean","value":false})");
}

TEST(DRTLTypedPropertyTest, EqualityByTypeAndValueOnly) {
  DRTLStringTypedProperty a, b, c;
  a.name = "one";
  a.value = "x";
  b.name = "two";
  b.value = "x";
  c.value = "y";
  // The names "one" and "two" differ, yet the properties are equal, because only type and value
  // count.
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  DRTLLongTypedProperty longProperty;
  DRTLDoubleTypedProperty doubleProperty;
  longProperty.value = 3;
  doubleProperty.value = 3.0;
  // The values 3 and 3.0 would compare equal as numbers, so the difference in type has to decide,
  // in both directions.
  EXPECT_FALSE(longProperty.isEqual(&doubleProperty));
  EXPECT_FALSE(doubleProperty.isEqual(&longProperty));
  DRTLBooleanTypedProperty yes, no;
  yes.value = true;
  EXPECT_FALSE(yes.isEqual(&no));
  DRTLDateTimeTypedProperty none, other;
  EXPECT_TRUE(none.isEqual(&other));
}

template <typename T>
std::shared_ptr<T> roundTripOrNull(const T& object) {
  // The cast gives null when the decoded object is of another type, so a caller has to check the
  // result before using it.
  return std::dynamic_pointer_cast<T>(DRTLUtility::unarchiveKeyedData(DRTLUtility::archiveKeyedData(&object)));
}

TEST(DRTLTypedPropertyTest, ExtremeNumbersSurviveJsonAndArchive) {
  DRTLLongTypedProperty longProperty;
  longProperty.name = "n";
  // The lowest 64-bit value has no positive counterpart, so a reader that parsed the digits first
  // and negated them afterwards would overflow.
  longProperty.value = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(longProperty.serializeToDictionary().dump(),
            R"({"type":"long","name":"n","value":-9223372036854775808})");
  auto longBack = roundTripOrNull(longProperty);
  ASSERT_NE(longBack, nullptr);
  EXPECT_EQ(longBack->value, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(DRTLJSON::parse(longProperty.serializeToDictionary().dump())["value"].get<std::int64_t>(),
            longProperty.value);

  DRTLDoubleTypedProperty doubleProperty;
  // 0.1 has no exact binary form. The text must stay short and still parse back to the very same
  // double.
  doubleProperty.value = 0.1;
  EXPECT_EQ(doubleProperty.serializeToDictionary().dump(), R"({"type":"double","value":0.1})");
  auto doubleBack = roundTripOrNull(doubleProperty);
  ASSERT_NE(doubleBack, nullptr);
  EXPECT_EQ(doubleBack->value, 0.1);
  EXPECT_EQ(DRTLJSON::parse(doubleProperty.serializeToDictionary().dump())["value"].get<double>(), 0.1);

  DRTLDateTimeTypedProperty date;
  // 1500 ms after the epoch is one second and a half, hence 00:00:01.500 with the milliseconds
  // kept.
  date.value = platform::Date(std::chrono::milliseconds(1500));
  EXPECT_EQ(date.serializeToDictionary().dump(), R"({"type":"dateTime","value":"1970-01-01T00:00:01.500Z"})");
  EXPECT_TRUE(roundTripOrNull(date)->isEqual(&date));
}

}  // namespace
}  // namespace telemetry::core
