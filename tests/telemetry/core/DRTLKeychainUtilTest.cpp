/*
 * Stores, reads and deletes strings in the keychain, where a service name and a key together
 * identify an item; calls that name no service use the default one, and clear() empties just that
 * one.
 */
#include <gtest/gtest.h>

#include "TelemetryTestSupport.h"
#include "telemetry/core/Utility/DRTLKeychainUtil.h"

namespace telemetry::core {
namespace {

TEST(DRTLKeychainUtilTest, StoresReplacesReadsAndDeletes) {
  const std::string service = "test.keychain.DirAraded";
  EXPECT_TRUE(DRTLKeychainUtil::storeString("first", "key", service));
  EXPECT_TRUE(DRTLKeychainUtil::storeString("second", "key", service));
  int status = 1;
  EXPECT_EQ(DRTLKeychainUtil::stringForKey("key", service, &status), "second");
  EXPECT_EQ(status, kDRTLKeychainStatusSuccess);
  // Deletion hands back the value it removed, here the second one, as storing under the same key
  // replaced the first.
  EXPECT_EQ(DRTLKeychainUtil::deleteStringForKey("key", service), "second");
  EXPECT_EQ(DRTLKeychainUtil::stringForKey("key", service, nullptr), std::nullopt);
}

TEST(DRTLKeychainUtilTest, MissingKeyReportsNotFound) {
  testing_support::LogCapture capture;
  int status = 0;
  EXPECT_EQ(DRTLKeychainUtil::stringForKey("absent", &status), std::nullopt);
  EXPECT_EQ(status, kDRTLKeychainStatusItemNotFound);
  EXPECT_EQ(DRTLKeychainUtil::deleteStringForKey("absent"), std::nullopt);
  // One warning comes from the read and one from the deletion, which reports a missing item in the
  // same way.
  EXPECT_EQ(capture.count(DRTLLogLevelWarning, "Failed to retrieve item with key='absent', service='" +
                                                   DRTLKeychainUtil::defaultServiceName() +
                                                   "' from keychain. OS Status code -25300"),
            2);
}

TEST(DRTLKeychainUtilTest, ClearDeletesEveryItemOfTheDefaultServiceOnly) {
  const std::string other = "test.other.DirAraded";
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(DRTLKeychainUtil::storeString("value", key));
  // The same key "a" under another service shows that clear() goes by service and not by key.
  ASSERT_TRUE(DRTLKeychainUtil::storeString("kept", "a", other));
  EXPECT_TRUE(DRTLKeychainUtil::clear());
  for (const char* key : {"a", "b", "c"}) EXPECT_EQ(DRTLKeychainUtil::stringForKey(key, nullptr), std::nullopt) << key;
  EXPECT_EQ(DRTLKeychainUtil::stringForKey("a", other, nullptr), "kept");
  EXPECT_TRUE(DRTLKeychainUtil::clear()) << "nothing left is still success";
  // clear() leaves this item alone, so the test removes it itself.
  DRTLKeychainUtil::deleteStringForKey("a", other);
}

TEST(DRTLKeychainUtilTest, DefaultServiceEndsWithTheSdkName) {
  EXPECT_TRUE(DRTLKeychainUtil::defaultServiceName().ends_with(".DirAraded"));
}

}  // namespace
}  // namespace telemetry::core
