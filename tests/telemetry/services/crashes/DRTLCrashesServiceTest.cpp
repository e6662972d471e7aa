// The crash service in this process on a manual clock: crash files left by an
// earlier run are processed a second after start, sent or dropped as the user
// confirms, and a crash file goes only once its log is stored. Attachments
// above the size cap are dropped. In the background processing waits for the
// application to become active again.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "CrashReportFixtures.h"
#include "TelemetryLogFixtures.h"
#include "TelemetryTestSupport.h"
#include "platform/application/ApplicationActivity.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "telemetry/core/Channel/DRTLChannelGroupDefault.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/DRTLCrashes.h"
#include "telemetry/services/crashes/DRTLCrashesLogBuffer.h"
#include "telemetry/services/crashes/exceptions/DRTLCrashesUncaughtCXXExceptionHandlerManager.h"
#include "telemetry/services/crashes/DRTLCrashesUtil.h"
#include "telemetry/services/crashes/DRTLWrapperCrashesHelper.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace telemetry::crashes {
namespace {

namespace fs = std::filesystem;

// Counts the logs the channel group prepares, stores and fails to store, by type.
class LogCounter : public core::DRTLChannelDelegate {
 public:
  void channelDidPrepareLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log,
                            const std::string&, std::uint64_t) override {
    // The callbacks arrive on the service's and the channel group's threads while the test reads
    // the counts from its own, so every access takes the lock.
    std::lock_guard lock(mutex_);
    ++prepared_[log->type.value_or("")];
    // Sizes are kept in the order the attachments are prepared. An attachment log without data is
    // still counted by type but adds no size.
    if (auto attachment = std::dynamic_pointer_cast<DRTLErrorAttachmentLog>(log); attachment && attachment->data) {
      attachmentSizes_.push_back(attachment->data->size());
    }
  }
  void channelDidStoreLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log,
                          const std::string&) override {
    std::lock_guard lock(mutex_);
    ++stored_[log->type.value_or("")];
    // Only the newest log of each type is kept, so a test that inspects its fields should leave a
    // single crash file.
    lastStored_[log->type.value_or("")] = log;
  }
  void channelDidFailToStoreLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log,
                                const std::string&) override {
    std::lock_guard lock(mutex_);
    ++refused_[log->type.value_or("")];
  }
  std::shared_ptr<core::DRTLAbstractLog> lastStored(const std::string& type) {
    std::lock_guard lock(mutex_);
    // A type that was never stored yields a null pointer. The lookup inserts an entry for it, so
    // even this read changes the map and needs the lock.
    return lastStored_[type];
  }
  int prepared(const std::string& type) {
    std::lock_guard lock(mutex_);
    return prepared_[type];
  }
  int stored(const std::string& type) {
    std::lock_guard lock(mutex_);
    return stored_[type];
  }
  int refused(const std::string& type) {
    std::lock_guard lock(mutex_);
    return refused_[type];
  }
  std::vector<std::size_t> attachmentSizes() {
    std::lock_guard lock(mutex_);
    return attachmentSizes_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> prepared_, stored_, refused_;
  std::map<std::string, std::shared_ptr<core::DRTLAbstractLog>> lastStored_;
  std::vector<std::size_t> attachmentSizes_;
};

// Stands in for the system's memory pressure source; fire() posts to the main queue as it does.
class FakeMemoryPressure : public DRTLCrashesMemoryPressureSource {
 public:
  // The handler goes into a slot shared by all instances, which lets a test fire a warning without
  // holding the source the service made. An older source therefore has to be gone before a new one
  // resumes, because its cancel() empties the same slot.
  void resume(Handler handler) override { current() = std::move(handler); }
  void cancel() override { current() = nullptr; }
  ~FakeMemoryPressure() override { cancel(); }
  // Never destroyed: the service's singleton may outlive the test's statics.
  static Handler& current() {
    static auto* handler = new Handler;
    return *handler;
  }
  static void fire() {
    // Without a handler this does nothing. Otherwise the handler runs when the main queue is next
    // served, not inside fire(), so a test must wait for its effect.
    if (current()) platform::DispatchQueue::main().async(current());
  }
};

// The log store, refusing every save while `refuse` is set (a store that
// cannot be repaired yet).
class RefusingStore : public core::DRTLStorage {
 public:
  bool saveLog(const std::shared_ptr<core::DRTLAbstractLog>& log, const std::string& groupId,
               std::uint64_t flags) override {
    // While refusing, the real store is not touched at all, so a refused log leaves no trace in
    // it. Loading, counting and deleting still pass through.
    return !refuse && store_.saveLog(log, groupId, flags);
  }
  std::vector<bool> saveLogs(const std::vector<core::DRTLLogToSave>& logs, const std::string& groupId) override {
    // One false for each log: the caller gets an answer per log, in a vector as long as the one it
    // passed.
    return refuse ? std::vector<bool>(logs.size(), false) : store_.saveLogs(logs, groupId);
  }
  bool loadLogsWithGroupId(const std::string& groupId, std::size_t limit,
                           const std::optional<std::vector<std::string>>& excluded, const LoadHandler& handler) override {
    return store_.loadLogsWithGroupId(groupId, limit, excluded, handler);
  }
  void deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId) override {
    store_.deleteLogsWithBatchId(batchId, groupId);
  }
  void releaseLogsWithBatchId(const std::string& batchId, const std::string& groupId) override {
    store_.releaseLogsWithBatchId(batchId, groupId);
  }
  core::DRTLLogArray deleteLogsWithGroupId(const std::string& groupId) override {
    return store_.deleteLogsWithGroupId(groupId);
  }
  std::uint64_t countLogs() override { return store_.countLogs(); }
  std::uint64_t countLogsWithGroupId(const std::string& groupId) override { return store_.countLogsWithGroupId(groupId); }
  void setMaxStorageSize(std::int64_t size, const std::function<void(bool)>& handler) override {
    store_.setMaxStorageSize(size, handler);
  }

  // Atomic because the test flips it while the channel group's queue is saving logs.
  std::atomic<bool> refuse{false};

 private:
  core::DRTLLogDBStorage store_;
};

// Runs the real service against the process's own crash folder and user defaults, with a manual
// clock, a fake memory pressure source and a counter listening to the channel group. Crash files
// must be left before start(), and results are read from the counter and the folder after the
// clock has been run forward.
class DRTLCrashesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be in place before start(), so that the service gets the fake source and not the
    // system's.
    DRTLCrashesMemoryPressureSource::setFactory([] { return std::make_unique<FakeMemoryPressure>(); });
    // The answer \"always\" is stored in the defaults and outlives a test; left there, it would
    // keep the next one from being asked.
    defaults()->removeObjectForKey(kDRTLUserConfirmationKey);
    crashesDir_ = *core::DRTLUtility::fullURLForPathComponent(DRTLCrashesUtil::crashesDir());
    fs::remove_all(crashesDir_);
    fs::create_directories(crashesDir_);
    // The null ingestion leaves the group with nothing to send through, so \"sent\" in these tests
    // means that the log reached the store.
    group_ = core::DRTLChannelGroupDefault::create(std::shared_ptr<core::DRTLDirAradedIngestion>());
    group_->addDelegate(counter_);
  }
  void TearDown() override {
    DRTLCrashesMemoryPressureSource::setFactory(nullptr);
    // A test that never called start() has no service to detach. The counter removed below must be
    // the one SetUp added, so a test that swaps counter_ or group_ has to move the delegate along.
    if (crashes_) group_->removeDelegate(crashes_);
    group_->removeDelegate(counter_);
  }

  static std::shared_ptr<core::DRTLDirAradedUserDefaults> defaults() { return core::DRTLDirAradedUserDefaults::shared(); }

  // A crash file as an earlier run leaves it.
  void leaveCrashFile(const std::string& name) {
    // The readable fixture is encoded and given its header here, then written in binary mode so
    // that no byte is altered on the way.
    const auto bytes = crash_test::withHeader(crash_test::encodeText(crash_test::readTestFile("fixtures/full.txt")));
    std::ofstream(crashesDir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
  }
  std::size_t crashFilesOnDisk() const {
    // Counts every entry of the folder, including files that are not crash files.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(crashesDir_), fs::directory_iterator()));
  }

  // Acts as a launch of the application: the service object is new, while the crash folder and the
  // user defaults keep what the previous launch left. Calling it twice in a test therefore
  // simulates a restart.
  void start(DRTLCrashes::ConfirmationHandler handler = nullptr) {
    DRTLCrashes::resetSharedInstance();
    crashes_ = DRTLCrashes::sharedInstance();
    // Set before the service starts, because processing may ask the question. Passing null also
    // clears a handler left by an earlier start.
    DRTLCrashes::setUserConfirmationHandler(std::move(handler));
    crashes_->startWithChannelGroup(group_, std::string("secret"), std::nullopt, true);
  }
  // Runs the clock past the processing delay and until `done`.
  bool runUntil(const std::function<bool()>& done) {
    // Half-second steps: the one-second processing delay has passed after two of them.
    return testing_support::advanceClockUntil(clock_, std::chrono::milliseconds(500), done, 40);
  }
  // True once the work already queued for the logs queue has run and the service lists no crash
  // files any more. The empty block on that queue acts as a barrier: storing happens there, and a
  // crash file is given up only after its log is stored. If the queue does not answer within five
  // seconds, idle stays false and the wait goes on.
  bool drained() {
    return runUntil([&] {
      bool idle = false;
      group_->logsDispatchQueue()->sync([&] { idle = true; }, std::chrono::seconds(5));
      return idle && crashes_->crashFiles().empty();
    });
  }

  // Must be declared before override_, which refers to it: members are built in this order and
  // destroyed in reverse, so the override ends while the clock still exists.
  platform::ManualClock clock_{std::chrono::system_clock::now()};
  platform::ScopedClockOverride override_{clock_};
  fs::path crashesDir_;
  std::shared_ptr<core::DRTLChannelGroupDefault> group_;
  std::shared_ptr<LogCounter> counter_ = std::make_shared<LogCounter>();
  std::shared_ptr<DRTLCrashes> crashes_;
};

// A name with a suffix, such as 100-1, counts as a crash file of its own, so two logs are stored
// and only the plist remains in the folder.
TEST_F(DRTLCrashesServiceTest, CrashFilesAreSentASecondAfterStartAndDeletedOnceStored) {
  leaveCrashFile("100");
  leaveCrashFile("100-1");
  leaveCrashFile("notes.plist");  // not a crash file
  start();
  // Nothing has moved the manual clock since start(), so this holds however slow the machine is.
  EXPECT_EQ(counter_->prepared("appleError"), 0);  // not before the second has passed
  ASSERT_TRUE(drained());
  EXPECT_EQ(counter_->stored("appleError"), 2);
  EXPECT_EQ(crashFilesOnDisk(), 1u);
  EXPECT_TRUE(fs::exists(crashesDir_ / "notes.plist"));
}

TEST_F(DRTLCrashesServiceTest, ACrashLogTheStoreRefusedIsStoredOnceTheStoreTakesLogsAgain) {
  auto store = std::make_shared<RefusingStore>();
  // The group from SetUp uses the normal store, so it is replaced by one built on the refusing
  // store. The counter moves along, because both the checks and TearDown expect it on group_.
  group_->removeDelegate(counter_);
  group_ = core::DRTLChannelGroupDefault::create(std::shared_ptr<core::DRTLDirAradedIngestion>(), store);
  group_->addDelegate(counter_);
  store->refuse = true;
  leaveCrashFile("100");
  core::testing_support::LogCapture capture;
  start();
  // The log is prepared on the processing thread and stored on the logs
  // queue later, so the wait is for the store's answer itself.
  ASSERT_TRUE(runUntil([&] { return counter_->refused("appleError") == 1; }));
  EXPECT_EQ(counter_->stored("appleError"), 0);
  // The file is still the only lasting copy of the crash, so a refused log must not cost it.
  EXPECT_EQ(crashFilesOnDisk(), 1u);
  EXPECT_TRUE(capture.contains(core::DRTLLogLevelError, "The store refused a log of type 'appleError' of channel Crashes"));

  store->refuse = false;
  // A log of an unrelated channel now passes through the same store, after which the refused crash
  // log is expected to be stored as well. The count of exactly one below also shows that the crash
  // is not stored twice.
  auto other = group_->addChannelUnitWithConfiguration(core::DRTLChannelUnitConfiguration::defaultConfiguration("Other"));
  other->enqueueItem(core::testing_support::pipelineLog("any"), 1);
  ASSERT_TRUE(drained());
  EXPECT_EQ(counter_->stored("appleError"), 1);
  EXPECT_EQ(crashFilesOnDisk(), 0u);
}

// The report keeps the crash time in whole seconds (the fixture's is
// 1765386000 s); launches that came within that second must not lend the
// crash their session and user.
TEST_F(DRTLCrashesServiceTest, ACrashKeepsItsSessionAndUserWhenLaterLaunchesCameWithinItsSecond) {
  const platform::Clock::WallTime second{std::chrono::seconds(1765386000)};
  // A launch at that many milliseconds into the second: its contexts are new.
  const auto launchAt = [&](int milliseconds) {
    // The clock moves before the contexts are recreated, so the new contexts and the ids set on
    // them belong to this launch's time.
    clock_.setWallTime(second + std::chrono::milliseconds(milliseconds));
    core::DRTLSessionContext::resetSharedInstance();
    core::DRTLUserIdContext::resetSharedInstance();
  };
  launchAt(200);  // the crashed launch
  core::DRTLSessionContext::sharedInstance()->setSessionId("crashed-session");
  core::DRTLUserIdContext::sharedInstance()->setUserId("crashed-user");
  leaveCrashFile("100");
  // The time of 300 ms lies after the launch at 200 ms and before the one at 600 ms, so only the
  // first can own the crash. The whole second in the report could not tell, as all three launches
  // come after its start.
  const timespec crashedAt{1765386000, 300000000};
  const timespec times[2] = {crashedAt, crashedAt};
  // Done after the file is written, since writing stamps it with the real current time. The two
  // entries are the access and the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (crashesDir_ / "100").c_str(), times, 0), 0);
  launchAt(600);  // a launch that could not send it
  core::DRTLSessionContext::sharedInstance()->setSessionId("between-session");
  core::DRTLUserIdContext::sharedInstance()->setUserId("between-user");
  // This launch sets no session or user of its own; the ids on the log can only come from the
  // history of earlier launches.
  launchAt(900);  // this launch
  start();
  ASSERT_TRUE(drained());
  const auto log = counter_->lastStored("appleError");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->sid, "crashed-session");
  EXPECT_EQ(log->userId, "crashed-user");
}

TEST_F(DRTLCrashesServiceTest, TheUsersAnswerDecidesWhetherCrashesAreSent) {
  struct Case {
    const char* name;
    bool alwaysBefore;   // "CrashesUserConfirmation" already set
    unsigned answer;     // given after the handler asked
    int sent;
    bool alwaysAfter;
  };
  // In the last case the answer is never delivered: the stored \"always\" wins, so the crash is
  // sent without a question even though the row says not to send.
  const Case cases[] = {
      {"dont send", false, DRTLUserConfirmationDontSend, 0, false},
      {"send", false, DRTLUserConfirmationSend, 1, false},
      {"always", false, DRTLUserConfirmationAlways, 1, true},
      {"always given earlier: not asked", true, DRTLUserConfirmationDontSend, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder and group. The framework has already run SetUp once and will
    // run TearDown once more after the loop, so both must bear being repeated.
    SetUp();
    // Only after SetUp, which removes this key.
    if (c.alwaysBefore) defaults()->setObject(platform::Value(true), kDRTLUserConfirmationKey);
    leaveCrashFile("200");
    std::atomic<int> asked{0};
    std::atomic<bool> askedOnMain{false};
    start([&](const std::vector<std::shared_ptr<DRTLErrorReport>>& reports) {
      askedOnMain = platform::isMainThread();
      // Adds up reports, not calls, so a value of one means a single question about a single
      // crash.
      asked += static_cast<int>(reports.size());
      return true;  // the host asks the user and answers later
    });
    // When the answer was stored earlier the question never comes, so that case waits for the
    // crash file to be dealt with instead. The result is not checked here because the assertions
    // below tell the outcomes apart.
    runUntil([&] { return asked > 0 || (c.alwaysBefore && crashes_->crashFiles().empty()); });
    if (!c.alwaysBefore) {
      ASSERT_EQ(asked, 1);
      EXPECT_TRUE(askedOnMain);
      EXPECT_EQ(crashes_->unprocessedCrashReports().size(), 1u);
      crashes_->handleUserConfirmation(c.answer);
    } else {
      EXPECT_EQ(asked, 0);
    }
    drained();
    EXPECT_EQ(counter_->stored("appleError"), c.sent);
    // The file goes in every case: a declined crash is deleted too, and is not asked about again
    // at the next start.
    EXPECT_EQ(crashFilesOnDisk(), 0u);
    EXPECT_EQ(defaults()->objectForKey(kDRTLUserConfirmationKey).booleanOr(false), c.alwaysAfter);
    TearDown();
    // Replaced only after TearDown has detached the old one, so the next case counts from zero.
    counter_ = std::make_shared<LogCounter>();
  }
}

TEST_F(DRTLCrashesServiceTest, InTheBackgroundCrashesWaitForTheApplicationToBecomeActive) {
  core::testing_support::LogCapture capture;
  core::DRTLLogger::setCurrentLogLevel(core::DRTLLogLevelVerbose);
  std::atomic<bool> hidden{true};
  // Clears the provider even when an assertion leaves the test early. It is declared after hidden
  // and so destroyed first, which matters because the provider's lambda refers to that variable.
  struct HiddenProvider {
    explicit HiddenProvider(std::atomic<bool>& hidden) {
      core::DRTLUtility::setApplicationHiddenProvider([&hidden] { return hidden.load(); });
    }
    ~HiddenProvider() { core::DRTLUtility::setApplicationHiddenProvider(nullptr); }
  } provider(hidden);
  leaveCrashFile("300");
  start();
  const std::string waiting = "Crashes will not be processed because the application is in the background.";
  // The warning shows that processing was attempted. Without waiting for it, the zero below could
  // simply mean that the delay had not passed yet.
  ASSERT_TRUE(runUntil([&] { return capture.contains(core::DRTLLogLevelWarning, waiting); }));
  EXPECT_EQ(counter_->prepared("appleError"), 0);
  EXPECT_EQ(crashes_->crashFiles().size(), 1u);

  // Back in the foreground the waiting crash file is processed.
  hidden = false;
  platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillBecomeActiveNotification);
  ASSERT_TRUE(drained());
  EXPECT_EQ(counter_->stored("appleError"), 1);
  // Still one: the second attempt went through without another warning.
  EXPECT_EQ(capture.count(core::DRTLLogLevelWarning, waiting), 1);
  EXPECT_EQ(crashFilesOnDisk(), 0u);
}

// A warning is written to the user defaults in one run, reported by the next and cleared by it, so
// the third run reports nothing.
TEST_F(DRTLCrashesServiceTest, AMemoryWarningIsReportedAfterExactlyOneRestart) {
  start();  // run 1
  EXPECT_FALSE(DRTLCrashes::hasReceivedMemoryWarningInLastSession());
  FakeMemoryPressure::fire();
  // The handler runs on the main queue, so the test waits for the stored flag; restarting at once
  // could come before it is written.
  ASSERT_TRUE(runUntil([] { return defaults()->objectForKey(kDRTLAppDidReceiveMemoryWarningKey).booleanOr(false); }));

  start();  // run 2: no warning
  EXPECT_TRUE(DRTLCrashes::hasReceivedMemoryWarningInLastSession());
  start();  // run 3
  EXPECT_FALSE(DRTLCrashes::hasReceivedMemoryWarningInLastSession());

  // Disabled, the service hears no warning and forgets the one it had.
  FakeMemoryPressure::fire();
  crashes_->setEnabled(false);
  // Disabling cancels the source, which the fake shows as an empty slot.
  EXPECT_FALSE(FakeMemoryPressure::current());
  EXPECT_FALSE(defaults()->objectForKey(kDRTLAppDidReceiveMemoryWarningKey).booleanOr(false));
  // The enabled state is a stored setting and TearDown does not reset it, so leaving it off would
  // disable the service in later tests.
  crashes_->setEnabled(true);
}

// The enabled state is kept in memory; whoever changes the stored setting,
// the next log must see it.
TEST(DRTLCrashesMemoryPressureTest, CgroupCountersAddUpHighMaxAndOom) {
  // In the first text 2 + 3 + 1 gives 6: low and oom_kill are left out, although the latter starts
  // with a counted name. In the third, a value that is not a number and a name without a value add
  // nothing, which leaves the 5 of max.
  const struct {
    const char* text;
    unsigned long long count;
  } cases[] = {
      {"low 4\nhigh 2\nmax 3\noom 1\noom_kill 1\n", 6},
      {"low 0\nhigh 0\nmax 0\noom 0\noom_kill 0\noom_group_kill 0\n", 0},
      {"high x\nmax 5\noom", 5},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(memoryPressureEventCount(c.text), c.count) << c.text;
}

// The kernel refuses a trigger whose window an unprivileged process may not
// ask for; the source then finds none where one exists.
TEST(DRTLCrashesMemoryPressureTest, TheSystemsPressureStallTriggerIsTakenWithoutPrivileges) {
  // Write access is what counts, because a trigger is set up by writing to this file. Kernels
  // without pressure stall information don't have it.
  if (::access("/proc/pressure/memory", W_OK) != 0) GTEST_SKIP() << "no pressure stall information here";
  core::testing_support::LogCapture capture;
  // Without a factory make() builds the system's own source, not the fake.
  DRTLCrashesMemoryPressureSource::setFactory(nullptr);
  auto source = DRTLCrashesMemoryPressureSource::make();
  source->resume([] {});
  source->cancel();
  // A refused trigger shows up only as this logged warning, so its absence is the sign of success.
  EXPECT_FALSE(capture.contains(core::DRTLLogLevelWarning, "No memory pressure source"));
}

TEST_F(DRTLCrashesServiceTest, TheNextLogSeesEveryChangeOfTheEnabledState) {
  start();
  const std::string key = crashes_->isEnabledKey();
  int logs = 0;
  // Hands the service a log just as the channel group would and reports whether it landed in the
  // crash buffer, which happens only while the service is enabled. Each call uses a new id and
  // removes its log again, so no call sees the result of an earlier one.
  auto buffered = [&] {
    auto log = std::make_shared<core::DRTLLogWithProperties>();
    log->type = "event";
    const std::string id = "enabled-" + std::to_string(logs++);
    crashes_->channelDidPrepareLog(nullptr, log, id, 1);
    const bool kept = DRTLCrashesLogBuffer::slotOf(id).has_value();
    DRTLCrashesLogBuffer::remove(id);
    return kept;
  };
  EXPECT_TRUE(buffered());
  crashes_->setEnabled(false);
  EXPECT_FALSE(buffered());
  crashes_->setEnabled(true);
  EXPECT_TRUE(buffered());
  // Written past the service, without setEnabled(), so a state remembered in memory would be stale
  // here if nothing refreshed it.
  defaults()->setObject(platform::Value(false), key);
  EXPECT_FALSE(buffered()) << "stored directly";
  defaults()->removeObjectForKey(key);
  EXPECT_TRUE(buffered()) << "absent means enabled";
  {
    // The order of these three matters: the override is destroyed first, then the defaults it
    // points to, then the folder holding their file.
    testing_support::TemporaryDirectory folder;
    platform::UserDefaults other(folder.path() / "other.plist");
    // This object is used directly and not through the shared wrapper, so the key has to be
    // converted to its stored form by hand.
    other.setObject(platform::Value(false), core::DRTLDirAradedUserDefaults::getDirAradedKeyFrom(key));
    platform::ScopedStandardUserDefaultsOverride replaced(other);
    EXPECT_FALSE(buffered()) << "defaults replaced";
  }
  EXPECT_TRUE(buffered()) << "defaults restored";
}

TEST_F(DRTLCrashesServiceTest, AWrapperLayerMayKeepTheUncaughtExceptionHandlerForItself) {
  struct SetupDelegate : DRTLCrashHandlerSetupDelegate {
    std::optional<bool> shouldEnableUncaughtExceptionHandler() override { return false; }
    void willSetUpCrashHandlers() override { calls += "will "; }
    void didSetUpCrashHandlers() override { calls += "did"; }
    // Records order and number at once: a repeated, missing or swapped call would change the
    // string compared below.
    std::string calls;
  };
  auto delegate = std::make_shared<SetupDelegate>();
  DRTLWrapperCrashesHelper::setCrashHandlerSetupDelegate(delegate);
  EXPECT_EQ(DRTLWrapperCrashesHelper::getCrashHandlerSetupDelegate(), delegate);
  // Handlers registered by other tests' services may still be in the process-wide list, so the
  // test looks for no change and not for zero.
  const std::size_t handlers = DRTLCrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler();
  start();
  EXPECT_EQ(delegate->calls, "will did");
  EXPECT_EQ(DRTLCrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler(), handlers);

  DRTLWrapperCrashesHelper::setAutomaticProcessing(false);
  EXPECT_FALSE(DRTLWrapperCrashesHelper::automaticProcessing());
  // The test held the only owning reference, so the helper must now return null.
  delegate.reset();  // held weakly
  EXPECT_FALSE(DRTLWrapperCrashesHelper::crashHandlerSetupDelegate());
}

TEST_F(DRTLCrashesServiceTest, EachSituationPrintsItsOwnLines) {
  struct Line {
    int level;
    const char* text;
  };
  struct DecliningDelegate : DRTLCrashHandlerSetupDelegate {
    std::optional<bool> shouldEnableUncaughtExceptionHandler() override { return false; }
  };
  // The times rise with the index, from 10 for the first log. With 61 logs the first 60 fill the
  // slots and the last, at time 70, replaces the one at index 0, hence the oldest timestamp of
  // 10.000000 in the expected lines.
  const auto fillBuffer = [](int logs) {
    for (int i = 0; i < logs; ++i) DRTLCrashesLogBuffer::store("log", "", "line-" + std::to_string(i), 10.0 + i);
  };
  const struct {
    const char* situation;
    std::function<void()> act;  // after a start
    std::vector<Line> printed;
    std::vector<Line> absent;
  } cases[] = {
      // (The reporter is enabled once per process: a later start in this
      // test process cannot enable it again, so its handler line varies.)
      {"a start: only signal handlers exist",
       [] {},
       {{core::DRTLLogLevelVerbose, "Enabled signal handler."}},
       {{core::DRTLLogLevelVerbose, "Enabled Mach exception handler."}}},
      {"a wrapper keeps the uncaught exception handler",
       [] {},
       {{core::DRTLLogLevelDebug,
         "Exception handler successfully initialized but it has not been registered due to the wrapper SDK."}},
       {{core::DRTLLogLevelError, "Exception handler could not be set."}}},
      {"a log finds a free buffer slot",
       [&] { fillBuffer(1); },
       {{core::DRTLLogLevelVerbose, "Found an empty buffer position."}},
       {{core::DRTLLogLevelVerbose, "Reached end of buffer."}}},
      {"the sixty-first log overwrites the oldest",
       [&] { fillBuffer(61); },
       {{core::DRTLLogLevelVerbose, "Remembering index 0 for oldest timestamp 10.000000."},
        {core::DRTLLogLevelVerbose, "Reached end of buffer. Next step is overwriting the oldest one."},
        {core::DRTLLogLevelVerbose, "Overwrote buffered log at index 0."}},
       {}},
  };
  auto declining = std::make_shared<DecliningDelegate>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    // A new capture for each case, so a line printed by an earlier situation can't satisfy this
    // one.
    core::testing_support::LogCapture capture;
    core::DRTLLogger::setCurrentLogLevel(core::DRTLLogLevelVerbose);
    // The setup follows from the text of the case: a situation containing the word wrapper runs
    // with the declining delegate. Rewording a case can therefore change what it tests.
    const bool wrapper = std::string(c.situation).find("wrapper") != std::string::npos;
    // Set before start(), because the delegate is consulted while the service starts.
    DRTLWrapperCrashesHelper::setCrashHandlerSetupDelegate(wrapper ? declining : nullptr);
    start();
    c.act();
    for (const Line& line : c.printed) EXPECT_TRUE(capture.contains(line.level, line.text)) << line.text;
    for (const Line& line : c.absent) EXPECT_FALSE(capture.contains(line.level, line.text)) << line.text;
  }
  DRTLWrapperCrashesHelper::setCrashHandlerSetupDelegate(nullptr);
}

TEST_F(DRTLCrashesServiceTest, AttachmentsAboveTheCapAreDropped) {
  start();
  const auto attachment = [](std::size_t size) {
    return DRTLErrorAttachmentLog::attachmentWithBinary(std::vector<std::uint8_t>(size, 7), "a.bin",
                                                        "application/octet-stream");
  };
  // Probes both sides of the limit: a size equal to the cap passes and one byte more does not. An
  // empty attachment is dropped as well.
  crashes_->sendErrorAttachments({attachment(kDRTLMaxAttachmentSize), attachment(kDRTLMaxAttachmentSize + 1),
                                  attachment(0), attachment(10)},
                                 "incident-1");
  // Checked without running the clock, since the attachments are prepared during the call. The two
  // that remain keep the order in which they were passed.
  EXPECT_EQ(counter_->attachmentSizes(), (std::vector<std::size_t>{kDRTLMaxAttachmentSize, 10}));
}

}  // namespace
}  // namespace telemetry::crashes
