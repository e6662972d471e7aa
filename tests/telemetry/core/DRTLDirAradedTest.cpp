/*
 * Drives the telemetry SDK inside the test process and checks what reaches a local capture server,
 * the log database and the captured log output. The fixture discards the process-wide singletons
 * around its tests, which lets a test play a fresh launch, while stored defaults and the database
 * stay until forgetEverything removes them. A delivery test starts the SDK with service providers,
 * enqueues logs on a service's channel unit, drains the SDK's queue and only then advances the
 * manual clock so that timed sends come due. The closing tests without a fixture cover trace
 * buffering, synchronous dispatch and the start log's serialization.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "TelemetryLogFixtures.h"
#include "CapturedLogs.h"
#include "TelemetryTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/UserDefaults.h"
#include "telemetry/core/Context/DRTLDeviceTracker.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Services/DRTLDelegateForwarder.h"
#include "telemetry/core/Services/DRTLDependencyConfiguration.h"
#include "telemetry/core/Services/DRTLDispatcherUtil.h"
#include "telemetry/core/Services/DRTLDirAraded.h"
#include "telemetry/core/Services/DRTLStartServiceLog.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace telemetry::core {
namespace {

using telemetry::core::testing_support::capturedLogs;

using testing_support::LogCapture;
using testing_support::pipelineLog;

// A service with its own unit; `priority` and `needsSecret` vary per class.
template <int Priority, bool NeedsSecret>
class TestServiceOf : public DRTLServiceAbstract {
 public:
  explicit TestServiceOf(std::string name) : name_(std::move(name)) {}
  // One string serves as group id, service name and unit configuration name. The tests spell
  // expected messages and stored keys from it, such as "TestServiceIsEnabled", so a renamed
  // service needs those changed too.
  std::string groupId() const override { return name_; }
  std::string serviceName() const override { return name_; }
  std::optional<DRTLChannelUnitConfiguration> channelUnitConfiguration() const override {
    return DRTLChannelUnitConfiguration::defaultConfiguration(name_);
  }
  // When true, a start with only a target token, such as "target=token-1", refuses the service.
  bool isAppSecretRequired() const override { return NeedsSecret; }
  // Larger values start first: 999 puts EarlyService ahead of the two services at 500, even when
  // it is passed last.
  int initializationPriority() const override { return Priority; }

 private:
  std::string name_;
};

// Returns a reference so that resetProcess can empty the slot from outside.
std::shared_ptr<DRTLServiceAbstract>& testServiceSlot() {
  static std::shared_ptr<DRTLServiceAbstract> slot;
  return slot;
}
// Provider handed to start. The SDK and the test body must get the same object, otherwise
// isStarted or channelUnit would be asked of a service that the SDK never started. It is built on
// first use after a reset.
std::shared_ptr<DRTLServiceAbstract> testService() {
  if (!testServiceSlot()) testServiceSlot() = std::make_shared<TestServiceOf<500, true>>("TestService");
  return testServiceSlot();
}
std::shared_ptr<DRTLServiceAbstract>& earlyServiceSlot() {
  static std::shared_ptr<DRTLServiceAbstract> slot;
  return slot;
}
std::shared_ptr<DRTLServiceAbstract> earlyService() {
  if (!earlyServiceSlot()) earlyServiceSlot() = std::make_shared<TestServiceOf<999, true>>("EarlyService");
  return earlyServiceSlot();
}
std::shared_ptr<DRTLServiceAbstract>& tokenServiceSlot() {
  static std::shared_ptr<DRTLServiceAbstract> slot;
  return slot;
}
// Needs no secret, so it can start where TestService is refused, and it shares priority 500 with
// TestService.
std::shared_ptr<DRTLServiceAbstract> tokenService() {
  if (!tokenServiceSlot()) tokenServiceSlot() = std::make_shared<TestServiceOf<500, false>>("TokenService");
  return tokenServiceSlot();
}

// GoogleTest builds the members before SetUp and destroys them after TearDown, so both resets
// already run under the manual clock and the log capture.
class DRTLDirAradedTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcess(); }
  void TearDown() override {
    resetProcess();
    // The environment outlives a reset of the singletons; a switch left set would keep services
    // from starting in the next test.
    unsetenv("DIR_ARADED_DISABLE");
  }
  // What a new launch of the process starts from (the files stay). The SDK's
  // queue is drained first: a task still running would hold the last
  // reference to the old channel group and destroy it on its own queue.
  static void resetProcess() {
    // Without a channel group, as before a start, there is no queue to drain. The empty block
    // waits its turn behind the tasks already queued.
    if (auto group = DRTLDirAraded::sharedInstance()->channelGroup()) {
      group->logsDispatchQueue()->sync([] {}, std::chrono::seconds(10));
    }
    DRTLDirAraded::resetSharedInstance();
    // Emptying the slots makes the next provider call build a service that has not been started,
    // as a new process would have.
    testServiceSlot().reset();
    earlyServiceSlot().reset();
    tokenServiceSlot().reset();
    DRTLSessionContext::resetSharedInstance();
    DRTLUserIdContext::resetSharedInstance();
    DRTLDeviceTracker::resetSharedInstance();
    // Verbose lets the low-level messages through that the tests search for. Clearing the flag
    // leaves start free to choose its own level, which the priority test observes as Warning.
    DRTLLogger::setCurrentLogLevel(DRTLLogLevelVerbose);
    DRTLLogger::setIsUserDefinedLogLevel(false);
  }
  // Clears what resetProcess leaves behind: the enabled switches, the install id and the log
  // database. Call it after a reset and before start, so that the SDK reads the cleared state and
  // opens a new database.
  static void forgetEverything() {
    // Keys are given without their stored prefix; "InstallId" is held as "DRDirAradedInstallId".
    for (const char* key : {"DirAradedIsEnabled", "InstallId", "TestServiceIsEnabled", "EarlyServiceIsEnabled",
                            "TokenServiceIsEnabled"}) {
      DRTLDirAradedUserDefaults::shared()->removeObjectForKey(key);
    }
    DRTLUtility::deleteItemForPathComponent(kDRTLLogsFileName);
  }
  // Waits for work already queued, up to ten seconds. A failed ASSERT returns from this helper
  // only, so the calling test is marked as failed but runs on.
  static void drain() {
    auto group = DRTLDirAraded::sharedInstance()->channelGroup();
    ASSERT_TRUE(group);
    ASSERT_TRUE(group->logsDispatchQueue()->sync([] {}, std::chrono::seconds(10)));
  }
  static std::uint64_t storedLogs() {
    auto group = DRTLDirAraded::sharedInstance()->channelGroup();
    std::uint64_t count = 0;
    group->logsDispatchQueue()->sync([&] { count = group->storage()->countLogs(); }, std::chrono::seconds(10));
    return count;
  }
  // Rows of the log store, counted by the sqlite3 tool.
  static std::string sqliteRows() {
    const auto file = DRTLUtility::fullURLForPathComponent(std::string(kDRTLLogsFileName));
    // Error output is merged into the result, so a locked file or a missing table yields text that
    // equals no expected count. The trailing newline is stripped to let "3\n" compare equal to
    // "3".
    std::string rows = testing_support::runCommand("sqlite3 " + testing_support::quoted(file->string()) +
                                                   " 'SELECT count(*) FROM logs;' 2>&1");
    while (!rows.empty() && rows.back() == '\n') rows.pop_back();
    return rows;
  }
  // A log as a service hands it in: the unit stamps its time and device.
  static std::shared_ptr<DRTLLogWithProperties> bareLog(const std::string& name) {
    auto log = std::make_shared<DRTLLogWithProperties>();
    // The delivery test picks out logs of type "event" and identifies each by its "name" property,
    // apart from the logs the SDK adds itself.
    log->type = "event";
    log->properties = std::map<std::string, std::string>{{"name", name}};
    return log;
  }

  platform::ManualClock clock_;
  // Refers to clock_, so it must be declared after it: members are destroyed in reverse order, and
  // the override ends before the clock does.
  platform::ScopedClockOverride override_{clock_};
  LogCapture capture_;
};

// Plays two launches on one database. The first delivers its logs, then meets a 503 and keeps
// three more; the second enqueues nothing itself and must deliver those three from storage.
TEST_F(DRTLDirAradedTest, LogsTravelFromTheServiceToTheServerAndSurviveARefusedSend) {
  forgetEverything();
  ::testing_support::HttpCaptureServer server;
  // Set before start so that the first send already goes to the capture server.
  DRTLDirAraded::setLogUrl(server.baseUrl());
  DRTLDirAraded::start("s1", {testService});
  auto unit = testService()->channelUnit();
  ASSERT_TRUE(unit);
  for (const char* name : {"first", "second/half"}) unit->enqueueItem(bareLog(name), 1);
  auto properties = std::make_shared<DRTLCustomProperties>();
  properties->setString("blue", "color");
  DRTLDirAraded::setCustomProperties(properties);
  // The logs have to reach the channel before time moves, or the advance would pass before there
  // was anything to send.
  drain();
  clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(server.waitForRequests(2));  // the SDK's own group and the service's

  // Read directly from the standard defaults under the full key, so the header is compared with
  // the persisted id and not with the SDK's own answer.
  const std::optional<std::string> installId = platform::UserDefaults::standard().stringForKey("DRDirAradedInstallId");
  ASSERT_TRUE(installId);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/logs");
    EXPECT_EQ(request.query, "api-version=1.0.0");
    EXPECT_EQ(request.header("App-Secret"), "s1");
    EXPECT_EQ(request.header("Install-ID"), *installId);
  }
  // Multisets ignore the order in which the two requests arrive but still count duplicates: an
  // event sent twice would show up as a third "event".
  std::multiset<std::string> types;
  std::multiset<std::string> names;
  for (const auto& log : capturedLogs(server)) {
    types.insert(log.at("type"));
    EXPECT_EQ(log.at("device").at("sdkName"), "diraraded.linux");
    EXPECT_TRUE(DRTLUtility::dateFromISO8601(log.at("timestamp").get<std::string>())) << log.dump();
    if (log.at("type") == "startService") {
      EXPECT_EQ(log.at("services"), nlohmann::json::array({"TestService"}));
    }
    if (log.at("type") == "event") names.insert(log.at("properties").at("name"));
  }
  // The two events come from the service; the start log and the custom properties come from the
  // SDK itself, which makes four in total.
  EXPECT_EQ(types, (std::multiset<std::string>{"customProperties", "event", "event", "startService"}));
  EXPECT_EQ(names, (std::multiset<std::string>{"first", "second/half"}));
  // Polled because rows go only after the SDK has handled the reply, which can be later than the
  // server's record of the request.
  ASSERT_TRUE(::testing_support::waitForCondition([] { return sqliteRows() == "0"; }, "the delivered logs to go"));

  // A refused send keeps the logs stored; the next launch delivers each once.
  ::testing_support::HttpCaptureServer refusing(R"([{"status":503}])");
  // Redirects the SDK while it runs, without another start, so the same unit now meets the
  // refusing server.
  DRTLDirAraded::setLogUrl(refusing.baseUrl());
  for (const char* name : {"kept0", "kept1", "kept2"}) unit->enqueueItem(bareLog(name), 1);
  drain();
  clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(refusing.waitForRequests(1));
  drain();
  // The server has seen the request, yet all three rows must remain, since a refused send does not
  // count as delivery.
  EXPECT_EQ(sqliteRows(), "3");

  // Drops the singletons but not the database, so the next start finds the three kept rows.
  resetProcess();
  ::testing_support::HttpCaptureServer next;
  DRTLDirAraded::setLogUrl(next.baseUrl());
  DRTLDirAraded::start("s1", {testService});
  drain();
  clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(::testing_support::waitForCondition([] { return sqliteRows() == "0"; }, "the kept logs to go"));
  // The server's record of a request may come after its answer was taken.
  std::multiset<std::string> delivered;
  // Each poll rereads the whole capture, so the set is cleared first; otherwise the same names
  // would pile up. Waiting for at least three, not exactly three, lets a duplicate end the wait
  // and then fail the exact comparison below.
  const auto readDelivered = [&] {
    delivered.clear();
    for (const auto& log : capturedLogs(next)) {
      if (log.at("type") == "event") delivered.insert(log.at("properties").at("name"));
    }
    return delivered.size() >= 3;
  };
  EXPECT_TRUE(::testing_support::waitForCondition(readDelivered, "the kept logs' records"));
  EXPECT_EQ(delivered, (std::multiset<std::string>{"kept0", "kept1", "kept2"}));
}

TEST_F(DRTLDirAradedTest, LegacyArchiveNamesAreKnownOnceTheSdkExists) {
  // Creating the instance is enough here. The decoders must be present without a start, so that
  // archives with these class names can be read.
  DRTLDirAraded::sharedInstance();
  for (const char* name : {"DRDeviceHistoryInfo", "DRDevice", "DRStartServiceLog", "DRSessionHistoryInfo",
                           "DRUserIdHistoryInfo", "DRLogWithProperties", "DRLogContainer", "DRWrapperSdk",
                           "DRAbstractLog", "DRCustomProperties"}) {
    EXPECT_TRUE(DRTLUtility::archiveRegistry().decoderFor(name)) << name;
  }
}

// Passes the services in the order Test, Token, Early and expects Early first. The "Start
// services" line names TestService too, although it is refused for lack of a secret.
TEST_F(DRTLDirAradedTest, StartsHighestPriorityFirstAndRefusesWhatItMust) {
  forgetEverything();
  DRTLDirAraded::start("target=token-1", {testService, tokenService, earlyService});
  EXPECT_TRUE(capture_.contains(DRTLLogLevelVerbose, "Start services EarlyService, TestService, TokenService from an application"));
  EXPECT_TRUE(capture_.contains(DRTLLogLevelError,
                                "Cannot start service TestService. Dir Araded was started without app secret, but the service requires it."));
  EXPECT_FALSE(testService()->isStarted());
  EXPECT_TRUE(tokenService()->isStarted());

  // A second start in the same launch is refused as a whole, even though this one brings the
  // secret that TestService lacked.
  DRTLDirAraded::start("s1", {testService});
  EXPECT_TRUE(capture_.contains(DRTLLogLevelAssert, "Dir Araded SDK has already been configured."));
  EXPECT_TRUE(capture_.contains(DRTLLogLevelAssert, "Dir Araded SDK configuration failed."));
  // The reset had set Verbose without marking it as the user's choice, so start replaced it.
  EXPECT_EQ(DRTLDirAraded::logLevel(), DRTLLogLevelWarning);
}

TEST_F(DRTLDirAradedTest, StartRefusalsAndDisabledServices) {
  struct Case {
    const char* what;
    const char* secret;
    const char* disableSwitch;  // "DIR_ARADED_DISABLE", or none
    const char* storedOff;      // an enabled-state key stored as false, or none
    bool started;
    // Differs from `started` in the rows with a stored switch: a service that is switched off is
    // still started but reports itself unavailable.
    bool available;
    int level;
    const char* message;
  };
  // The switch is a comma-separated list whose entries are trimmed: " EarlyService , TestService "
  // matches TestService. Matching is case-sensitive, so "testservice" disables nothing, while
  // "All" stands for every service.
  const Case cases[] = {
      {"no secret", "target=token-1", nullptr, nullptr, false, false, DRTLLogLevelError,
       "Cannot start service TestService. Dir Araded was started without app secret, but the service requires it."},
      {"switch names it", "s1", " EarlyService , TestService ", nullptr, false, false, DRTLLogLevelDebug,
       "Environment variable to disable service has been set; not starting service TestService"},
      {"switch says All", "s1", "All", nullptr, false, false, DRTLLogLevelDebug,
       "Environment variable to disable service has been set; not starting service TestService"},
      {"switch in other case", "s1", "testservice", nullptr, true, true, DRTLLogLevelVerbose,
       "Start services TestService from an application"},
      {"switch names another", "s1", "Other", nullptr, true, true, DRTLLogLevelVerbose,
       "Start services TestService from an application"},
      {"service disabled", "s1", nullptr, "TestServiceIsEnabled", true, false, DRTLLogLevelVerbose,
       "Start services TestService from an application"},
      {"SDK disabled", "s1", nullptr, "DirAradedIsEnabled", true, false, DRTLLogLevelVerbose,
       "Start services TestService from an application"},
  };
  for (const Case& test : cases) {
    resetProcess();
    forgetEverything();
    // A capture for each row starts empty, so a message from an earlier row cannot satisfy this
    // one.
    LogCapture capture;
    if (test.disableSwitch) setenv("DIR_ARADED_DISABLE", test.disableSwitch, 1);
    else unsetenv("DIR_ARADED_DISABLE");
    // Must come after forgetEverything, which would remove the key, and before start, which has to
    // find it.
    if (test.storedOff) DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(false), test.storedOff);
    DRTLDirAraded::start(test.secret, {testService});
    EXPECT_EQ(testService()->isStarted(), test.started) << test.what;
    EXPECT_EQ(testService()->isAvailable(), test.available) << test.what;
    EXPECT_TRUE(capture.contains(test.level, test.message)) << test.what;
  }
}

// Each row is a launch of its own, because an accepted size uses up the single request that a
// launch allows.
TEST_F(DRTLDirAradedTest, StorageSizeIsTakenOnceAndOnlyBeforeTheApplicationConfigures) {
  struct Request {
    std::int64_t size;
    bool afterStart;
  };
  struct Case {
    std::vector<Request> requests;
    std::vector<int> answers;  // per request: 1 accepted, 0 refused
    const char* warning;
  };
  // 24576 is the smallest size accepted. In the first row 24575 is refused without using up the
  // launch's one request, so 24576 still succeeds. In the second row 24576 is accepted, and the
  // valid 40960 then comes too late. In the third both sizes are valid but follow start.
  const Case cases[] = {
      {{{24575, false}, {24576, false}}, {0, 1}, "Cannot set storage size to 24575 bytes, minimum value is 24576 bytes"},
      {{{24576, false}, {40960, false}}, {1, 0}, "setMaxStorageSize:completionHandler: may only be called once per app launch"},
      {{{24576, true}, {40960, true}}, {0, 0}, "Unable to set storage size after the application has configured Dir Araded"},
  };
  for (const Case& test : cases) {
    resetProcess();
    forgetEverything();
    LogCapture capture;
    std::mutex mutex;
    // -1 marks a completion handler that never ran, so a missing answer matches neither 0 nor 1.
    std::vector<int> answers(test.requests.size(), -1);
    auto request = [&](std::size_t index) {
      // The index is copied because the parameter is gone once this lambda returns. The rest is
      // captured by reference and lives until the end of the row, after the drain.
      DRTLDirAraded::setMaxStorageSize(test.requests[index].size, [&, index](bool ok) {
        // The handler may run on another thread than the test, so writes and the final comparison
        // share this lock.
        std::lock_guard lock(mutex);
        answers[index] = ok;
      });
    };
    for (std::size_t i = 0; i < test.requests.size(); ++i) {
      if (!test.requests[i].afterStart) request(i);
    }
    DRTLDirAraded::start("s1", {testService});
    for (std::size_t i = 0; i < test.requests.size(); ++i) {
      if (test.requests[i].afterStart) request(i);
    }
    // Lets handlers still waiting on the SDK's queue give their answers before these are compared.
    drain();
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, test.answers) << test.warning;
    EXPECT_TRUE(capture.contains(DRTLLogLevelWarning, test.warning));
  }
}

TEST_F(DRTLDirAradedTest, UserIdsFollowTheRuleOfTheConfiguredBackend) {
  struct Case {
    const char* secret;  // none: started from a library
    std::optional<std::string> id;
    bool taken;
    const char* error;
  };
  // With an app secret the limit is 256 characters, so 257 is refused and 256 taken. With only a
  // target token, a prefix must be "c" and be followed by text: "c:" counts as empty and "x:abc"
  // has the wrong prefix, while a plain "operator" is taken and read back unchanged.
  const Case cases[] = {
      {"s1", std::string(257, 'u'), false, "userId is limited to 256 characters."},
      {"s1", std::string(256, 'u'), true, nullptr},
      {"s1", "operator-7", true, nullptr},
      {"s1", std::nullopt, true, nullptr},
      {"target=token-1", "c:", false, "userId must not be empty."},
      {"target=token-1", "x:abc", false, "userId prefix must be 'c', 'x' is not supported."},
      {"target=token-1", "c:operator", true, nullptr},
      {"target=token-1", "operator", true, nullptr},
      {"", "operator", false, "DirAraded must be configured with a secret from application to call setUserId."},
      {nullptr, "operator", false, "DirAraded must be configured from application, libraries cannot call setUserId."},
  };
  for (const Case& test : cases) {
    resetProcess();
    forgetEverything();
    LogCapture capture;
    // A null secret selects the library start, which differs from an application start with an
    // empty secret and gives a different error.
    if (test.secret) {
      DRTLDirAraded::start(test.secret, {});
    } else {
      DRTLDirAraded::startFromLibraryWithServices({});
    }
    DRTLDirAraded::setUserId("before");
    // Read back instead of assumed to be "before", because rows that refuse any user id refuse
    // that one as well.
    const std::optional<std::string> prior = DRTLDirAraded::userId();
    DRTLDirAraded::setUserId(test.id);
    const std::string what = std::string(test.secret ? test.secret : "library") + " " + test.id.value_or("nil");
    // A refused id must leave the previous one in place. A taken nullopt clears it, so the
    // expected value is then nullopt.
    EXPECT_EQ(DRTLDirAraded::userId(), test.taken ? test.id : prior) << what;
    if (test.error) {
      EXPECT_TRUE(capture.contains(DRTLLogLevelError, test.error)) << what;
    }
  }
}

TEST_F(DRTLDirAradedTest, InstallIdThatIsNoUuidIsReplaced) {
  DRTLDirAradedUserDefaults::shared()->setObject(platform::Value("not-a-uuid"), "InstallId");
  const std::string fresh = DRTLDirAraded::installId();
  EXPECT_NE(fresh, "not-a-uuid");
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("DRDirAradedInstallId"), fresh);
  // The second launch has to read the new id from the defaults; if it were kept only in memory,
  // another would be generated here.
  resetProcess();
  EXPECT_EQ(DRTLDirAraded::installId(), fresh);
}

TEST_F(DRTLDirAradedTest, ServicesFollowTheSdkSwitch) {
  forgetEverything();
  // Before a start the call only logs an error. It must not store the switch, since the service is
  // found enabled after the start below.
  DRTLDirAraded::setEnabled(false);
  EXPECT_TRUE(capture_.contains(DRTLLogLevelError, "Dir Araded SDK hasn't been configured."));
  DRTLDirAraded::start("s1", {testService});
  EXPECT_TRUE(DRTLServiceAbstract::classIsEnabled(*testService()));
  DRTLDirAraded::setEnabled(false);
  EXPECT_FALSE(DRTLServiceAbstract::classIsEnabled(*testService()));
  // One service cannot be enabled on its own while the SDK is off; the attempt is logged as an
  // error.
  DRTLServiceAbstract::classSetEnabled(*testService(), true);
  EXPECT_TRUE(capture_.contains(DRTLLogLevelError,
                                "The SDK is disabled. Re-enable the whole SDK from DirAraded first before enabling TestService service."));
  // Switching the SDK back on enables its services again without a separate call for each.
  DRTLDirAraded::setEnabled(true);
  EXPECT_TRUE(DRTLServiceAbstract::classIsEnabled(*testService()));

}

TEST_F(DRTLDirAradedTest, TargetedLogsGoOnlyToTheCollectorWithRisingSequenceNumbers) {
  forgetEverything();
  const std::string token = "feedface-0000-0000-0000-00000000F00D";
  ::testing_support::HttpCaptureServer server;
  DRTLDirAraded::setLogUrl(server.baseUrl());  // no secret: the collector takes the URL
  DRTLDirAraded::start("target=" + token, {tokenService});
  auto unit = tokenService()->channelUnit();
  ASSERT_TRUE(unit);
  for (const char* name : {"one", "two"}) {
    auto log = testing_support::namedEventLog(name);
    // The target token on the log sends it to the collector endpoint instead of "/logs".
    log->addTransmissionTargetToken(token);
    unit->enqueueItem(log, 1);
  }
  drain();
  clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(server.waitForRequests(1));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/RizErazuzude/1.0");
  EXPECT_EQ(request.header("apikey"), token);
  // The body is parsed as plain text below, so a compressed one has to stop the test here.
  ASSERT_NE(request.header("Content-Encoding"), "gzip");
  std::vector<std::int64_t> sequence;
  std::size_t start = 0;
  // The body holds one JSON record per line, each ended by a newline. For "A\nB\n" the first pass
  // cuts at 1 and moves start to 2, the second cuts at 3, and the next search finds nothing. Text
  // after the last newline would be ignored.
  for (std::size_t end = request.body.find('\n'); end != std::string::npos; end = request.body.find('\n', start)) {
    sequence.push_back(nlohmann::json::parse(request.body.substr(start, end - start))["ext"]["sdk"]["seq"]);
    start = end + 1;
  }
  EXPECT_EQ(sequence, (std::vector<std::int64_t>{1, 2}));
  // Gives a regular send time to come due as well; without it the check for "/logs" could pass
  // merely by looking too early.
  clock_.advance(std::chrono::seconds(3));
  drain();
  for (const auto& captured : server.requests()) EXPECT_NE(captured.path, "/logs");
}

TEST(DRTLDelegateForwarderTest, SwitchDelegatesAndTraceBuffer) {
  LogCapture capture;
  DRTLDelegateForwarder forwarder;
  // A key missing from the bundle leaves the forwarder enabled.
  forwarder.setEnabledFromPlistForKey("NoSuchKeyInThisBundle");
  EXPECT_TRUE(forwarder.isEnabled());
  auto delegate = std::make_shared<int>(1);
  forwarder.addDelegate(delegate);
  EXPECT_EQ(forwarder.delegateCount(), 1u);
  // Disabling drops the registered delegates, and while disabled further additions are ignored.
  forwarder.setEnabled(false);
  EXPECT_EQ(forwarder.delegateCount(), 0u);
  forwarder.addDelegate(delegate);
  EXPECT_EQ(forwarder.delegateCount(), 0u);

  std::vector<int> order;
  // Blocks added before the log level is set are held back and must later run in the order they
  // were added.
  DRTLDelegateForwarder::addTraceBlock([&] { order.push_back(1); });
  DRTLDelegateForwarder::addTraceBlock([&] { order.push_back(2); });
  DRTLDirAraded::setLogLevel(DRTLLogLevelVerbose);  // flushes what was buffered
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  DRTLDelegateForwarder::addTraceBlock([&] { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));  // after the flush: at once
  EXPECT_TRUE(capture.contains(DRTLLogLevelDebug,
                               "Delegate forwarder for info.plist key 'NoSuchKeyInThisBundle' enabled. It may use swizzling."));
  // At most one, not exactly one: the trace buffer is shared by the process, so it may have been
  // flushed before this test began.
  EXPECT_LE(capture.count(DRTLLogLevelVerbose, "Stop buffering traces, flushed."), 1);
}

TEST(DRTLDispatcherUtilTest, WaitsForTheBlockOrItsTimeLimit) {
  platform::SerialQueue queue("test.dispatcher");
  std::atomic<bool> ran{false};
  // Nothing else waits for the block, so the check below passes only if the call itself blocks
  // until it has run. The flag is atomic because the queue may set it on another thread.
  DRTLDispatcherUtil::dispatchSyncWithTimeout(5, queue, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(DRTLStartServiceLogTest, JsonAndArchive) {
  // With no services set, the key is left out altogether instead of being written as null or an
  // empty array.
  DRTLStartServiceLog none;
  EXPECT_FALSE(none.serializeToDictionary().contains("services"));
  auto log = std::make_shared<DRTLStartServiceLog>();
  log->timestamp = platform::Date(std::chrono::seconds(1700000000));
  log->device = testing_support::pipelineDevice();
  log->services = std::vector<std::string>{"Crashes", "Analytics"};
  EXPECT_EQ(log->serializeToDictionary()["services"].dump(), R"(["Crashes","Analytics"])");
  // The archive yields a base type, so the result is cast; a failed decode or a wrong type gives
  // null and is caught by the ASSERT.
  auto back = std::dynamic_pointer_cast<DRTLAbstractLog>(
      DRTLUtility::unarchiveKeyedData(DRTLUtility::archiveKeyedData(log.get())));
  ASSERT_TRUE(back);
  EXPECT_TRUE(log->isEqual(back.get()));
}

}  // namespace
}  // namespace telemetry::core
