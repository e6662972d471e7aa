/*
 * Checks how the SDK's defaults store prefixes its keys and moves values from older key names.
 * Each test writes old names straight into a private defaults domain, which the override makes the
 * standard one, then migrates through the store and reads both sides. Migration leaves a marker
 * for each service, so a repeated call does nothing.
 */
#include <gtest/gtest.h>

#include "platform/files/Files.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/TemporaryDirectory.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"

namespace telemetry::core {
namespace {

// A fresh persistent domain under the temporary XDG_CONFIG_HOME per test.
class DRTLDirAradedUserDefaultsTest : public ::testing::Test {
 protected:
  DRTLDirAradedUserDefaultsTest()
      : defaults_(platform::userConfigurationFolder() /
                  (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".plist")),
        override_(defaults_) {}

  // Maps each new full key to its old name. A prefix entry covers a family of keys and keeps the
  // suffix: "DRChannelStartTimer:Analytics" becomes "DRDirAradedChannelStartTimer:Analytics".
  DRTLDirAradedUserDefaults::MigrationMap coreMap() {
    return {{"DRDirAradedChannelStartTimer", DRTLUserDefaultsPrefixKey("DRChannelStartTimer")},
            {"DRDirAradedPastDevices", std::string("pastDevicesKey")},
            {"DRDirAradedInstallId", std::string("DRInstallId")},
            {"DRDirAradedDirAradedIsEnabled", std::string("DRDirAradedIsEnabled")},
            {"DRDirAradedEncryptionKeyMetadata", std::string("DREncryptionKeyMetadata")},
            {"DRDirAradedSessionIdHistory", std::string("SessionIdHistory")},
            {"DRDirAradedUserIdHistory", std::string("UserIdHistory")}};
  }

  platform::UserDefaults defaults_;
  // Declared after defaults_, which it refers to, and before store_, so the store is built with
  // the override already in place.
  platform::ScopedStandardUserDefaultsOverride override_;
  DRTLDirAradedUserDefaults store_;
};

TEST_F(DRTLDirAradedUserDefaultsTest, KeysCarryThePrefix) {
  store_.setObject(platform::Value("x"), "InstallId");
  EXPECT_EQ(defaults_.objectForKey("DRDirAradedInstallId"), platform::Value("x"));
  EXPECT_EQ(store_.objectForKey("InstallId"), platform::Value("x"));
  store_.removeObjectForKey("InstallId");
  EXPECT_TRUE(store_.objectForKey("InstallId").isNone());
}

TEST_F(DRTLDirAradedUserDefaultsTest, MovesOldKeysOncePerService) {
  defaults_.setObject(platform::Value("install"), "DRInstallId");
  defaults_.setObject(platform::Value(12.5), "DRChannelStartTimer:Analytics");
  defaults_.setObject(platform::Value("old"), "SessionIdHistory");
  // A value already present under the new name loses to the old one: "old" is expected after the
  // migration.
  defaults_.setObject(platform::Value("replaced"), "DRDirAradedSessionIdHistory");

  store_.migrateKeys(coreMap(), "DirAraded");
  EXPECT_EQ(store_.objectForKey("InstallId"), platform::Value("install"));
  EXPECT_TRUE(defaults_.objectForKey("DRInstallId").isNone());
  EXPECT_EQ(defaults_.objectForKey("DRDirAradedChannelStartTimer:Analytics"), platform::Value(12.5));
  EXPECT_TRUE(defaults_.objectForKey("DRChannelStartTimer:Analytics").isNone());
  EXPECT_EQ(store_.objectForKey("SessionIdHistory"), platform::Value("old"));
  EXPECT_EQ(defaults_.objectForKey("DRDirAraded310DirAradedUserDefaultsMigratedKey"), platform::Value(true));

  // Written under an old name after the migration: stays where it is.
  defaults_.setObject(platform::Value("later"), "DRInstallId");
  // The marker from the first call makes this one a no-op, so "later" stays under the old name.
  store_.migrateKeys(coreMap(), "DirAraded");
  EXPECT_EQ(defaults_.objectForKey("DRInstallId"), platform::Value("later"));
  // Another service runs its own map.
  store_.migrateKeys({{"DRDirAradedInstallId", std::string("DRInstallId")}}, "Analytics");
  // Analytics has no marker yet, so its map runs and replaces "install" with "later".
  EXPECT_EQ(store_.objectForKey("InstallId"), platform::Value("later"));
}

TEST_F(DRTLDirAradedUserDefaultsTest, MarkerIsWrittenWhenNothingMoved) {
  store_.migrateKeys(coreMap(), "DirAraded");
  // Even an empty migration must be recorded, or old names written afterwards would be moved on a
  // later launch.
  EXPECT_EQ(store_.objectForKey("310DirAradedUserDefaultsMigratedKey"), platform::Value(true));
}

}  // namespace
}  // namespace telemetry::core
