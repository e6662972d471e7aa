// Telemetry at launch: the secret comes from the configuration (the defaults,
// else the environment), never from the program. Configured, the end of
// launching starts the crash and analytics services against the configured
// log URL; not configured, nothing is sent and no telemetry folder is made.
// Each test runs with HOME in a temporary folder of its own process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CapturedLogs.h"
#include "app/shell/ApplicationDelegate.h"
#include "app/shell/TelemetryStart.h"
#include "control/gpi/CVNTrelvaneController.h"
#include "foundation/log/ScopedSharedLog.h"
#include "platform/application/ApplicationExceptionForwarding.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "telemetry/core/Services/DRTLDirAraded.h"
#include "tests/app/shell/HeadlessApplication.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using testing_support::ScopedEnvironment;

// Runs the end of launching in a headless application and judges it from outside: by the lines the
// shared log prints, the requests a local HTTP server receives, the folders below HOME and the
// exception forwarder. The fixture puts its own clock, defaults and shared log in place for the
// length of one test. A launching test sets the secret and the log URL first, then calls
// finishLaunching, then moves the manual clock, which stands still otherwise. The table test
// launches nothing and asks for the secret directly.
class TelemetryStartTest : public ::testing::Test {
 protected:
  TelemetryStartTest() {
    platform::RunLoop::main().attachCurrentThread();
    foundation::CVNLogController::Environment environment;
    environment.defaults = &defaults_;
    environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
    // The callback keeps a pointer to the fixture and copies each line into a string of its own,
    // because a string_view need not outlive the call.
    environment.console = [this](std::string_view line) {
      std::lock_guard guard(consoleMutex_);
      console_.emplace_back(line);
    };
    log_.emplace(std::move(environment));
  }

  // The end of launching, as the program runs it.
  void finishLaunching() {
    // The delegate lives only for this call, so what the tests check afterwards is what launching
    // left behind it.
    ApplicationDelegate::Environment environment;
    environment.defaults = &defaults_;
    environment.notificationCenter = &notifications_;
    environment.documentsFolder = folder_.path() / "Documents";
    environment.trelvaneController = &trelvane_;
    ApplicationDelegate delegate(application_, std::move(environment));
    delegate.applicationDidFinishLaunching();
  }

  // Counts lines, not occurrences: a line holding the text twice counts once. The flush comes
  // before the lock because the console callback takes the same mutex; flushing with it held could
  // block a line still on its way until the timeout.
  std::size_t consoleLinesWith(std::string_view text) {
    EXPECT_TRUE((*log_)->flush(std::chrono::seconds(5)));
    std::lock_guard guard(consoleMutex_);
    return std::count_if(console_.begin(), console_.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // Any folder of the telemetry client or of the crash reporter below HOME.
  static bool telemetryFoldersExist() {
    // HOME must be set, as a path cannot be built from a null pointer, and must name an existing
    // folder, or the iterator throws.
    const fs::path home = std::getenv("HOME");
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      // Whole names are compared, at any depth, so a longer name that merely contains one of these
      // does not count.
      if (name == "TelemetryCore" || name == "CrashReporterData") return true;
    }
    return false;
  }

  // Members are built from here down and destroyed in reverse, and several lean on earlier ones:
  // the override on the clock, the defaults file on the folder, the controller on the notification
  // centre.
  platform::ManualClock clock_{std::chrono::system_clock::now()};
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride standardDefaults_{defaults_};
  platform::NotificationCenter notifications_;
  control::CVNTrelvaneController trelvane_{std::make_unique<app_testing::NoBoxes>(), &notifications_};
  std::mutex consoleMutex_;
  std::vector<std::string> console_;  // guarded by consoleMutex_
  // Declared after the mutex and the lines, so the log is gone before what its console callback
  // writes to. It is optional because the constructor body fills it, once the callback is ready.
  std::optional<foundation::ScopedSharedLog> log_;
  app_testing::HeadlessApplication application_;
};

TEST_F(TelemetryStartTest, WithoutASecretNothingStartsNothingIsSentAndNoFolderIsMade) {
  ScopedEnvironment noSecret(kDirAradedIdentifierEnvironmentVariable, nullptr);
  testing_support::HttpCaptureServer server;
  // The URL is set although the secret is missing: a request sent by mistake would then reach this
  // server and be counted.
  defaults_.setObject(platform::Value(server.baseUrl()), kDirAradedLogUrlKey);
  finishLaunching();
  // Gives delayed work its chance to run before the counts are taken; without it, a request still
  // waiting on a timer would go unnoticed.
  clock_.advance(std::chrono::seconds(5));
  platform::RunLoop::main().drainReadyTasks();

  EXPECT_EQ(consoleLinesWith(kTelemetryNotConfiguredMessage), 1u);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(telemetryFoldersExist());
  EXPECT_FALSE(platform::applicationExceptionForwarder());
}

TEST_F(TelemetryStartTest, TheSecretComesFromTheDefaultsElseTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> persistent;
    const char* environment;
    std::optional<std::string> expected;
  };
  // Each row gives the launch arguments, the saved value, the environment variable and the
  // expected secret. An empty string counts as no secret in both places: an empty saved value
  // falls through to "from-env", and an empty variable yields nullopt.
  const Case cases[] = {
      {"argument", {"-DirAradedIdentifier", "from-argument"}, std::string("from-file"), "from-env",
       std::string("from-argument")},
      {"persistent domain", {}, std::string("from-file"), "from-env", std::string("from-file")},
      {"empty default: the environment", {}, std::string(""), "from-env", std::string("from-env")},
      {"environment only", {}, std::nullopt, "from-env", std::string("from-env")},
      {"empty environment", {}, std::nullopt, "", std::nullopt},
      {"none", {}, std::nullopt, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryDirectory folder;
    // The saved value is an earlier run's: set in this run, it would replace the argument's.
    if (c.persistent) {
      // A temporary object writes the file and is gone before the defaults under test open it.
      platform::UserDefaults(folder.path() / "defaults.plist").setObject(platform::Value(*c.persistent),
                                                                          kDirAradedIdentifierKey);
    }
    platform::UserDefaults defaults(folder.path() / "defaults.plist", c.arguments);
    ScopedEnvironment environment(kDirAradedIdentifierEnvironmentVariable, c.environment);
    EXPECT_EQ(dirAradedIdentifier(defaults), c.expected);
    // The application takes no defaults as a parameter, so the row's own must stand in as the
    // standard ones. The override ends with the iteration, before the defaults it refers to.
    platform::ScopedStandardUserDefaultsOverride standard(defaults);
    EXPECT_EQ(application_.applicationDirAradedIdentifier(), c.expected);
  }
}

TEST_F(TelemetryStartTest, WithASecretTheCrashAndAnalyticsServicesStartAgainstTheConfiguredUrl) {
  // With the variable out of the way, the secret can only come from the defaults set below.
  ScopedEnvironment noEnvironmentSecret(kDirAradedIdentifierEnvironmentVariable, nullptr);
  testing_support::HttpCaptureServer server;
  defaults_.setObject(platform::Value("secret-of-this-site"), kDirAradedIdentifierKey);
  defaults_.setObject(platform::Value(server.baseUrl()), kDirAradedLogUrlKey);
  finishLaunching();

  auto group = telemetry::core::DRTLDirAraded::sharedInstance()->channelGroup();
  ASSERT_TRUE(group);
  // An empty task has to get through the logs queue before the clock moves, so that the three
  // seconds are not spent before launching's work there.
  ASSERT_TRUE(group->logsDispatchQueue()->sync([] {}, std::chrono::seconds(10)));
  clock_.advance(std::chrono::seconds(3));
  nlohmann::json started;
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        // Every poll reads the captured logs afresh. The result stays null until a start-service
        // log turns up, and a log without a type compares as an empty string.
        for (const auto& log : telemetry::core::testing_support::capturedLogs(server)) {
          if (log.value("type", "") == "startService") started = log;
        }
        return !started.is_null();
      },
      "the start-service log"));
  EXPECT_EQ(started.at("services"), nlohmann::json::array({"Crashes", "Analytics"}));
  // Has to be fatal: front() on an empty list of requests would be undefined.
  ASSERT_GE(server.requestCount(), 1u);
  EXPECT_EQ(server.requests().front().header("App-Secret"), "secret-of-this-site");
  EXPECT_EQ(consoleLinesWith(kTelemetryNotConfiguredMessage), 0u);
  // The end of launching asks for crashes on exceptions, so the crash service forwards them.
  EXPECT_TRUE(platform::applicationExceptionForwarder());
}

}  // namespace
}  // namespace app
