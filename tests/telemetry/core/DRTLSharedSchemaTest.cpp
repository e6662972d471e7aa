/*
 * Pins the exact JSON of shared schema logs, their extension and data parts, and the logs with
 * properties. Most tests build an object, compare its text with a golden string, send it through
 * the keyed archive and compare the decoded copy by isEqual and, in many cases, by its text again.
 * The goldens fix the order of keys as well as their values, so a reordered field fails here. The
 * remaining tests cover validity, the ordered dictionary and equality when fields are absent.
 */
#include <gtest/gtest.h>

#include "TelemetryTestSupport.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// This is 2021-03-04T05:06:07.089Z in the goldens below. The 89 milliseconds show that the
// fraction is padded to three digits.
const platform::Date kTime{std::chrono::milliseconds(1614834367089)};

// Archives the object and decodes it again. A failure is recorded here, but null is still
// returned, so callers need their own ASSERT before they use the result.
template <typename T>
std::shared_ptr<T> roundTripExpectingDecoded(const T& object) {
  auto decoded = std::dynamic_pointer_cast<T>(DRTLUtility::unarchiveKeyedData(DRTLUtility::archiveKeyedData(&object)));
  EXPECT_NE(decoded, nullptr) << object.className();
  return decoded;
}

std::shared_ptr<DRTLSharedSchemaLog> sharedSchemaLog(std::int64_t flags) {
  auto log = std::make_shared<DRTLSharedSchemaLog>();
  log->ver = "3.0";
  log->name = "play";
  log->timestamp = kTime;
  log->iKey = "o:abc";
  log->flags = flags;
  log->ext = std::make_shared<DRTLCSExtensions>();
  // popSample and cV do not appear in the JSON, but the archive has to keep them. The test below
  // therefore checks both on the decoded copy.
  log->popSample = 12.5;
  log->cV = "vector";
  return log;
}

TEST(DRTLSharedSchemaTest, GoldenJsonWithAndWithoutFlags) {
  // Flags of 0 count as not set and are left out of the text, while 2 is written between iKey and
  // ext.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, R"({"ver":"3.0","name":"play","time":"2021-03-04T05:06:07.089Z","iKey":"o:abc","ext":{}})"},
      {2, R"({"ver":"3.0","name":"play","time":"2021-03-04T05:06:07.089Z","iKey":"o:abc","flags":2,"ext":{}})"},
  };
  for (const auto& [flags, golden] : cases) {
    auto log = sharedSchemaLog(flags);
    EXPECT_EQ(log->serializeLogWithPrettyPrinting(false), golden);
    auto decoded = roundTripExpectingDecoded(*log);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(log.get()));
    EXPECT_EQ(decoded->popSample, 12.5);
    EXPECT_EQ(decoded->cV, "vector");
    EXPECT_EQ(decoded->serializeLogWithPrettyPrinting(false), golden);
  }
}

TEST(DRTLSharedSchemaTest, ExtensionPartsInOrderAndEmptyOnesLeftOut) {
  DRTLCSExtensions ext;
  ext.netExt = std::make_shared<DRTLNetExtension>();
  ext.protocolExt = std::make_shared<DRTLProtocolExtension>();
  ext.sdkExt = std::make_shared<DRTLSDKExtension>();
  // Three parts are attached, but none has content, so not even an empty object is written for
  // them.
  EXPECT_EQ(ext.serializeToDictionary().dump(), "{}");
  // With seq set the sdk part appears, while the net and protocol parts stay out because they are
  // still empty.
  ext.sdkExt->seq = 5;
  ext.sdkExt->libVer = "diraraded.linux-4.0.0";
  ext.appExt = std::make_shared<DRTLAppExtension>();
  ext.appExt->appId = "I:app";
  ext.appExt->ver = "1.0";
  ext.appExt->name = "name";
  ext.appExt->locale = "en";
  ext.appExt->userId = "u";
  ext.userExt = std::make_shared<DRTLUserExtension>();
  ext.userExt->locale = "en-US";
  ext.metadataExt = std::make_shared<DRTLMetadataExtension>();
  ext.metadataExt->metadata = DRTLJSON::parse(R"({"f":{"a":4}})");
  // The order is metadata, user, app and sdk, although the parts were filled in the order sdk,
  // app, user and metadata.
  const std::string golden =
      R"({"metadata":{"f":{"a":4}},"user":{"locale":"en-US"},)"
      R"("app":{"id":"I:app","ver":"1.0","name":"name","locale":"en","userId":"u"},)"
      R"("sdk":{"libVer":"diraraded.linux-4.0.0","seq":5}})";
  EXPECT_EQ(ext.serializeToDictionary().dump(), golden);
  auto decoded = roundTripExpectingDecoded(ext);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(&ext));
  EXPECT_EQ(decoded->serializeToDictionary().dump(), golden);
}

TEST(DRTLSharedSchemaTest, DataPartStartsWithBaseTypeAndBaseData) {
  DRTLCSData data;
  // The input has x first and baseType last. The output must start with baseType and baseData and
  // let the other keys follow.
  data.properties = DRTLJSON::parse(R"({"x":1,"baseData":{"b":true},"baseType":"T"})");
  const std::string golden = R"({"baseType":"T","baseData":{"b":true},"x":1})";
  EXPECT_EQ(data.serializeToDictionary()->json().dump(), golden);
  auto decoded = roundTripExpectingDecoded(data);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(&data));
  EXPECT_EQ(decoded->serializeToDictionary()->json().dump(), golden);
  // Without properties there is no dictionary at all, which is different from an empty one.
  EXPECT_FALSE(DRTLCSData().serializeToDictionary().has_value());
}

TEST(DRTLSharedSchemaTest, ValidityNamesTimestampVerAndName) {
  testing_support::LogCapture capture;
  // The messages that name an invalid field are logged at the Verbose level, so the level is
  // lowered to capture them.
  DRTLLogger::setCurrentLogLevel(DRTLLogLevelVerbose);
  DRTLSharedSchemaLog log;
  EXPECT_FALSE(log.isValid());
  // With the timestamp and ver filled in, the missing name alone is enough to keep the log
  // invalid.
  log.timestamp = kTime;
  log.ver = "3.0";
  EXPECT_FALSE(log.isValid());
  EXPECT_TRUE(capture.contains(DRTLLogLevelVerbose, "DRTLSharedSchemaLog: \"timestamp\" is not valid."));
  EXPECT_TRUE(capture.contains(DRTLLogLevelVerbose, "DRTLSharedSchemaLog: \"name\" is not valid."));
}

TEST(DRTLSharedSchemaTest, OrderedDictionaryKeepsFirstInsertionOrder) {
  DRTLOrderedDictionary first, second;
  first.setObject(1, "b");
  first.setObject(2, "a");
  // Setting "b" again changes its value from 1 to 3 but keeps its first place, ahead of "a".
  first.setObject(3, "b");
  EXPECT_EQ(first.json().dump(), R"({"b":3,"a":2})");
  // The second dictionary has the same pairs in the other order, and that alone makes the two
  // unequal.
  second.setObject(2, "a");
  second.setObject(3, "b");
  EXPECT_FALSE(first.isEqualToDictionary(second));
  first.removeAllObjects();
  EXPECT_EQ(first.count(), 0u);
}

TEST(DRTLSharedSchemaTest, PartEqualityCountsAbsentFields) {
  // Two absent values count as equal, but an absent value and a present one do not.
  DRTLMetadataExtension none, other, withData;
  withData.metadata = DRTLJSON::object({{"a", 1}});
  EXPECT_TRUE(none.isEqual(&other));
  EXPECT_FALSE(none.isEqual(&withData));
  DRTLDeviceExtension device, deviceWithId;
  deviceWithId.localId = "u:1";
  EXPECT_FALSE(device.isEqual(&deviceWithId));
  // Both parts are empty here, so only their different types can make them unequal.
  EXPECT_FALSE(device.isEqual(&none));
}

TEST(DRTLSharedSchemaTest, CustomPropertiesLogGoldenJson) {
  DRTLCustomPropertiesLog log;
  log.timestamp = kTime;
  // One property for each kind of value. The clear entry is written without a value, and 7 and 0.5
  // are both written as "number", the integer without a decimal point.
  log.properties = DRTLCustomPropertyMap{{"a", DRTLCustomPropertyClear{}},
                                         {"b", true},
                                         {"c", std::int64_t{7}},
                                         {"d", 0.5},
                                         {"e", kTime},
                                         {"f", std::string("text/x")}};
  const std::string golden =
      R"({"type":"customProperties","timestamp":"2021-03-04T05:06:07.089Z","properties":[)"
      R"({"type":"clear","name":"a"},{"type":"boolean","value":true,"name":"b"},)"
      R"({"type":"number","value":7,"name":"c"},{"type":"number","value":0.5,"name":"d"},)"
      R"({"type":"dateTime","value":"2021-03-04T05:06:07.089Z","name":"e"},)"
      R"({"type":"string","value":"text/x","name":"f"}]})";
  EXPECT_EQ(log.serializeLogWithPrettyPrinting(false), golden);
  auto decoded = roundTripExpectingDecoded(log);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(&log));
  EXPECT_EQ(decoded->serializeLogWithPrettyPrinting(false), golden);
}

TEST(DRTLSharedSchemaTest, LogWithPropertiesWritesPropertiesOnlyWhenThereAreSome) {
  DRTLLogWithProperties log;
  log.type = "event";
  // An empty map is written like an absent one, so the "properties" key does not appear.
  log.properties = std::map<std::string, std::string>{};
  EXPECT_EQ(log.serializeLogWithPrettyPrinting(false), R"({"type":"event"})");
  log.properties = std::map<std::string, std::string>{{"k", "v"}};
  EXPECT_EQ(log.serializeLogWithPrettyPrinting(false), R"({"type":"event","properties":{"k":"v"}})");
  auto decoded = roundTripExpectingDecoded(log);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(&log));
}

}  // namespace
}  // namespace telemetry::core
