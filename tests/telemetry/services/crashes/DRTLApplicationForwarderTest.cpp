// The application forwarder follows the bundle switch and the crash-on-exceptions
// default, and installs its forwarding once per process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TelemetryTestSupport.h"
#include "platform/application/ApplicationExceptionForwarding.h"
#include "platform/application/Bundle.h"
#include "platform/plist/PropertyList.h"
#include "platform/application/UserDefaults.h"
#include "telemetry/services/crashes/exceptions/DRTLApplicationForwarder.h"
#include "tests/common/TemporaryDirectory.h"

namespace telemetry::crashes {
namespace {

using core::testing_support::LogCapture;

class DRTLApplicationForwarderTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the test bundle is unset while the folder
  // holding it still exists.
  ~DRTLApplicationForwarderTest() override { platform::Bundle::setMainForTesting(nullptr); }

  // Writes an Info.plist with the given switch and makes that bundle the main one. A none value
  // leaves the key out altogether, which is how the cases express an absent switch.
  void useBundleValue(const platform::Value& value) {
    platform::Dictionary info{{"CFBundleIdentifier", platform::Value("com.example.forwarder")}};
    if (!value.isNone()) info[kDRTLApplicationForwarderEnabledKey] = value;
    // A new directory for each call, bundle1, bundle2 and so on, so a case does not reuse the
    // Info.plist of the one before.
    const std::filesystem::path bundle = folder_.path() / ("bundle" + std::to_string(++bundles_));
    std::filesystem::create_directories(bundle);
    // A failed ASSERT returns only from this helper, and the calling test carries on with the
    // previous main bundle.
    ASSERT_TRUE(platform::writePropertyListFile(bundle / "Info.plist", platform::Value(info)).ok());
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(bundle));
  }

  // The order matters: the defaults file lies inside the folder, and the override refers to the
  // defaults, so each member must be built after the one it uses.
  testing_support::TemporaryDirectory folder_;
  int bundles_ = 0;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride standard_{defaults_};
};

TEST_F(DRTLApplicationForwarderTest, TheSwitchesDecideAndTheForwardingIsInstalledOnce) {
  const std::string disabled =
      "Application forwarder for info.plist key 'DirAradedApplicationForwarderEnabled' disabled. It won't use swizzling.";
  const std::string enabled =
      "Application forwarder for info.plist key 'DirAradedApplicationForwarderEnabled' enabled. It may use swizzling.";
  const std::string advice = "Catching uncaught exceptions thrown on the main thread disabled.";
  const std::string swizzled = "Selector 'sendEvent:' of class 'NSApplication' is swizzled.";
  struct Case {
    const char* name;
    platform::Value bundleValue;
    bool crashOnExceptions;
    bool allowed;
    // Expected when the bundle allows forwarding but the crash-on-exceptions default is off. When
    // the bundle refuses, the advice is not logged either.
    bool advised;
    bool installed;
    // Counts the line logged by the installation itself: 1 in the fourth case, then 0 in the
    // fifth, although the forwarder is still in place there.
    int swizzledLines;
  };
  // In this order: the last rows install, once for the process.
  const Case cases[] = {
      {"bundle NO wins over the default", platform::Value(false), true, false, false, false, 0},
      {"bundle string NO", platform::Value("NO"), true, false, false, false, 0},
      {"absent key, default not set", platform::Value(), false, true, true, false, 0},
      {"bundle YES, default set", platform::Value("YES"), true, true, false, true, 1},
      {"again: allowed, installed once", platform::Value(), true, true, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    core::DRTLLogger::setCurrentLogLevel(core::DRTLLogLevelVerbose);
    useBundleValue(c.bundleValue);
    // Written for each case, because the defaults object is shared by the whole loop and would
    // otherwise keep the previous value.
    defaults_.setObject(platform::Value(c.crashOnExceptions), kDRTLCrashOnExceptionsKey);
    DRTLApplicationForwarder::registerForwarding();
    EXPECT_EQ(capture.count(core::DRTLLogLevelDebug, disabled), c.allowed ? 0 : 1);
    EXPECT_EQ(capture.count(core::DRTLLogLevelDebug, enabled), c.allowed ? 1 : 0);
    EXPECT_EQ(capture.count(core::DRTLLogLevelInfo, advice), c.advised ? 1 : 0);
    // The forwarder is process-wide state, so the three refusing or undecided cases can expect
    // none only while they run before the installing one.
    EXPECT_EQ(static_cast<bool>(platform::applicationExceptionForwarder()), c.installed);
    EXPECT_EQ(capture.count(core::DRTLLogLevelDebug, swizzled), c.swizzledLines);
  }
}

}  // namespace
}  // namespace telemetry::crashes
