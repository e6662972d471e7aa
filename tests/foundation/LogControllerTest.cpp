// The technical log: its file names and lines, repeat folding, the 30-day
// clean-up, and the controller's dispatch, buffering, filtering, delegate and
// threading behaviour with its own folder, defaults, clock and notifications.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/CVNLogController.h"
#include "foundation/log/DesktopNotificationCenter.h"
#include "foundation/log/ScopedSharedLog.h"
#include "foundation/log/TechnicalLogCleanup.h"
#include "foundation/log/TechnicalLogFormat.h"
#include "foundation/log/TechnicalLogRepeatFolder.h"
#include "platform/Diagnostics.h"
#include "platform/application/Bundle.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/TemporaryDirectory.h"

namespace foundation {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;

// ---------------------------------------------------------------- text

TEST(TechnicalLogFormatTest, BuildsFileNamesAndLines) {
  // The stamp already holds its own tabs between date, time and weekday, so the line builders only
  // add what goes around it.
  const std::string stamp = "2024-03-01\t13:05:09\tFriday";
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {technicalLogFileName("Zira ", "2024-03-01"), "Zira 2024-03-01.log"},
      {technicalLogLine(false, stamp, "Node connected"), "\t2024-03-01\t13:05:09\tFriday\t\tNode connected\r\n"},
      {technicalLogLine(true, stamp, "Node lost"), "!\t2024-03-01\t13:05:09\tFriday\t\tNode lost\r\n"},
      {technicalLogRepeatLine(stamp, 1), "\t2024-03-01\t13:05:09\tFriday\t\t--- last message repeated 1 time ---\r\n"},
      {technicalLogRepeatLine(stamp, 3), "\t2024-03-01\t13:05:09\tFriday\t\t--- last message repeated 3 times ---\r\n"},
      {technicalLogInitialLine(stamp, "Zira 1.0 started"), "\t2024-03-01\t13:05:09\tFriday\t\tZira 1.0 started\r\n"},
      {simpleLogFileName("2024-03-01", "node_a_C-WS"), "2024-03-01_node_a_C-WS.log"},
      {simpleLogLine("2024-03-01\t13:05:09\t", "{\"event\":1}"), "2024-03-01\t13:05:09\t\t{\"event\":1}\n"},
      {messageWithDocumentName("Saved", std::nullopt), "Saved"},
      {messageWithDocumentName("Saved", std::string("Morning")), "Saved (Document: Morning)"},
  };
  // Technical lines end in CR LF and begin with a tab, or with "!" and a tab for a problem, while
  // simple log lines end in a bare LF and have no leading column.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

  // The limit is inclusive: a path of exactly kMaxLogFilePathBytes fits and one byte more does
  // not.
  EXPECT_TRUE(fitsLogFilePathLimit(std::string(kMaxLogFilePathBytes, 'a')));
  EXPECT_FALSE(fitsLogFilePathLimit(std::string(kMaxLogFilePathBytes + 1, 'a')));
}

// ---------------------------------------------------------------- folding

// Feeds (path, message) pairs and records what would be written where.
class TechnicalLogRepeatFolderTest : public ::testing::Test {
 protected:
  // Encodes a plan as one string that a test can compare. Text for the previous file comes first
  // as "[path]text", then any leading text, then "*" if a new file starts, then the message. A
  // folded repeat gives an empty string, since nothing is to be written.
  std::string feed(const std::string& path, const std::string& message, const std::string& stamp = "T") {
    auto plan = folder_.plan(path, message, stamp);
    std::string written;
    if (plan.previousFilePath) written += "[" + plan.previousFilePath->string() + "]" + plan.previousFileText;
    if (plan.writesLine) written += plan.leadingText + (plan.startsNewFile ? "*" : "") + message;
    return written;
  }
  TechnicalLogRepeatFolder folder_;
};

// "tick" is written once and its next three copies are only counted. The count comes out when a
// different message arrives, in front of that message and with that message's stamp, T2.
TEST_F(TechnicalLogRepeatFolderTest, FoldsRunsAfterTheFirstTwoLinesOfAFile) {
  EXPECT_EQ(feed("d1", "start"), "*start");
  EXPECT_EQ(feed("d1", "poll"), "poll");
  EXPECT_EQ(feed("d1", "tick"), "tick");
  EXPECT_EQ(feed("d1", "tick"), "");
  EXPECT_EQ(feed("d1", "tick"), "");
  EXPECT_EQ(feed("d1", "tick"), "");
  EXPECT_EQ(feed("d1", "done", "T2"), "\tT2\t\t--- last message repeated 3 times ---\r\ndone");
  EXPECT_EQ(feed("d1", "done"), "");
  EXPECT_EQ(feed("d1", "next", "T3"), "\tT3\t\t--- last message repeated 1 time ---\r\nnext");
}

// The first line of a file is not remembered for comparison, so the second "same" is written in
// full. Only the third is folded, which makes the count 1.
TEST_F(TechnicalLogRepeatFolderTest, FirstLineOfAFileIsNeverARepeat) {
  EXPECT_EQ(feed("d1", "same"), "*same");
  EXPECT_EQ(feed("d1", "same"), "same");
  EXPECT_EQ(feed("d1", "same"), "");
  EXPECT_EQ(folder_.repeatCount(), 1u);
}

// The first "b" in d1 is written and two more are counted, so moving to d2 leaves a closing line
// for d1 that says 2 times. It carries the new stamp T0. In d2 counting starts afresh, so "b" is
// written twice there before any folding.
TEST_F(TechnicalLogRepeatFolderTest, RunOpenAtAFileChangeIsClosedInThePreviousFile) {
  feed("d1", "a");
  feed("d1", "b");
  feed("d1", "b");
  feed("d1", "b");
  EXPECT_EQ(feed("d2", "b", "T0"), "[d1]\tT0\t\t--- last message repeated 2 times ---\r\n*b");
  EXPECT_EQ(feed("d2", "b"), "b");
  EXPECT_EQ(folder_.lastFilePath(), std::filesystem::path("d2"));
}

// ---------------------------------------------------------------- clean-up

void createFile(const std::filesystem::path& path) { std::ofstream(path) << "line\r\n"; }

// Dates a file back; its creation date then counts from this time, because a
// copied or restored log keeps its modification time.
void setModificationTime(const std::filesystem::path& path, system_clock::time_point time) {
  // Goes through whole nanoseconds so that the fraction survives: the quotient gives the seconds
  // and the remainder the nanoseconds, as timespec wants them. That holds for times after 1970,
  // where the remainder is not negative.
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const timespec stamp{static_cast<time_t>(sinceEpoch / 1'000'000'000), static_cast<long>(sinceEpoch % 1'000'000'000)};
  // The two entries are access time and modification time, in the order utimensat expects.
  const timespec times[2] = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file must pass three tests to be removed: its name starts with the given prefix, it is a
// regular file, and its age is strictly above the limit. The entries each miss at most one of
// them.
TEST(TechnicalLogCleanupTest, RemovesOnlyTechnicalLogsOlderThanThirtyDays) {
  testing_support::TemporaryDirectory folder;
  // Read once and used both for dating the files and as the clean-up's time. With a second reading
  // the entry at exactly the maximum age would already be too old.
  const auto now = system_clock::now();
  struct Entry {
    std::string name;
    system_clock::duration age;
    bool isFolder;
    bool stays;
  } entries[] = {
      {"Zira 2024-01-01.log", hours(24 * 31), false, false},
      {"Zira 2024-01-02.log", kTechnicalLogMaximumAge + std::chrono::seconds(1), false, false},
      {"Zira 2024-01-03.log", kTechnicalLogMaximumAge, false, true},  // not strictly older
      {"Zira 2024-02-28.log", hours(24 * 29), false, true},
      {"Zira today.log", hours(0), false, true},
      {"2024-01-01_node_C-WS.log", hours(24 * 40), false, true},  // simple log
      {"Other 2024-01-01.log", hours(24 * 40), false, true},
      {"Zira archive", hours(24 * 40), true, true},  // never a tree
  };
  for (const Entry& entry : entries) {
    const auto path = folder / entry.name;
    if (entry.isFolder) {
      std::filesystem::create_directory(path);
      createFile(path / "inside.log");
    } else {
      createFile(path);
    }
    // Done last because writing a file, or creating one inside a folder, sets the modification
    // time to the present again.
    setModificationTime(path, now - entry.age);
  }

  // The two are the 31-day file and the one a single second over the limit.
  EXPECT_EQ(removeOldTechnicalLogFiles(folder.path(), "Zira ", now), 2u);
  for (const Entry& entry : entries) EXPECT_EQ(std::filesystem::exists(folder / entry.name), entry.stays) << entry.name;
  // A folder that does not exist counts as nothing to remove and not as a failure.
  EXPECT_EQ(removeOldTechnicalLogFiles(folder / "missing", "Zira ", now), 0u);
}

// ---------------------------------------------------------------- controller

constexpr std::chrono::seconds kWaitLimit{60};  // a bound against hangs, not a timing: sanitized runs on a loaded machine are slow

// 2024-03-01 is a Friday.
system_clock::time_point utc(int day, int hour, int minute, int second) {
  using namespace std::chrono;
  // sys_days counts in UTC, so the result doesn't depend on the machine's time zone.
  return sys_days{year{2024} / March / day} + hours(hour) + minutes(minute) + seconds(second);
}

// Answers the settings question at once with `status`, or keeps the question
// until answerSettings() when `status` is empty.
class FakeNotificationCenter : public UserNotificationCenter {
 public:
  explicit FakeNotificationCenter(std::optional<UserNotificationAuthorizationStatus> status,
                                  bool grantsRequest = false)
      : status_(status), grantsRequest_(grantsRequest) {}

  // With a fixed status the completion runs at once on the caller's thread, before this returns.
  // status_ is const, so it is read without the lock.
  void getNotificationSettings(std::function<void(UserNotificationAuthorizationStatus)> completion) override {
    if (status_) return completion(*status_);
    std::lock_guard guard(mutex_);
    // There is room for one waiting question; another one would replace it.
    pendingSettings_ = std::move(completion);
  }
  // The lock covers only the recording. The completion runs after its release because it may post
  // a notification, which takes the same non-recursive mutex.
  void requestAuthorization(unsigned options, std::function<void(bool granted)> completion) override {
    {
      std::lock_guard guard(mutex_);
      requestedOptions_ = options;
    }
    completion(grantsRequest_);
  }
  void addNotificationRequest(UserNotificationRequest request) override {
    std::lock_guard guard(mutex_);
    posted_.push_back(std::move(request));
  }

  // Takes the kept completion out under the lock but calls it outside, as the completion may call
  // back into addNotificationRequest and would otherwise lock the mutex twice.
  void answerSettings(UserNotificationAuthorizationStatus status) {
    std::function<void(UserNotificationAuthorizationStatus)> completion;
    {
      std::lock_guard guard(mutex_);
      completion = std::move(pendingSettings_);
    }
    // Fails when no settings question was kept, instead of calling an empty function.
    ASSERT_TRUE(completion);
    completion(status);
  }
  // Returns a copy made under the lock, so a test can look at it while other threads still post.
  std::vector<UserNotificationRequest> posted() {
    std::lock_guard guard(mutex_);
    return posted_;
  }
  std::optional<unsigned> requestedOptions() {
    std::lock_guard guard(mutex_);
    return requestedOptions_;
  }

 private:
  const std::optional<UserNotificationAuthorizationStatus> status_;
  const bool grantsRequest_;
  std::mutex mutex_;
  std::function<void(UserNotificationAuthorizationStatus)> pendingSettings_;
  // Stays empty until authorization has been requested, so a test can tell that case from a
  // request with options 0.
  std::optional<unsigned> requestedOptions_;
  std::vector<UserNotificationRequest> posted_;
};

// Records what it is shown; hooks let a test act from inside the calls.
class RecordingDelegate : public CVNLogControllerDelegate {
 public:
  // Reports the dictionary form as available while wantsInfoDict is true; the plain message form
  // is reported as available in either case.
  bool implementsDisplayLogWithInfoDict() const override { return wantsInfoDict; }
  void displayLogWithInfoDict(const platform::Dictionary& infoDict) override {
    {
      std::lock_guard guard(mutex_);
      infoDicts_.push_back(infoDict);
      shown_.push_back(infoDict.at("message").stringOr(""));
    }
    // Called after the lock is released, because a hook may log again and bring a further display
    // call into this object.
    if (onDisplay) onDisplay();
  }
  bool implementsDisplayLogMessage() const override { return true; }
  // The level is not recorded; only the text ends up in the same list that the dictionary form
  // fills.
  void displayLogMessage(const std::string& message, std::int32_t) override {
    {
      std::lock_guard guard(mutex_);
      shown_.push_back(message);
    }
    if (onDisplay) onDisplay();
  }
  std::optional<std::string> initialLogMessage() override {
    // Runs before the message is returned, so a hook that blocks here holds up the caller, which
    // is how tests stop the writer before it creates a file.
    if (onInitialMessage) onInitialMessage();
    return initialMessage;
  }

  std::vector<std::string> shown() {
    std::lock_guard guard(mutex_);
    return shown_;
  }
  std::vector<platform::Dictionary> infoDicts() {
    std::lock_guard guard(mutex_);
    return infoDicts_;
  }

  // These four fields are read without the mutex, possibly on the writer thread. Set them before
  // the delegate is handed to the log.
  bool wantsInfoDict = true;
  std::optional<std::string> initialMessage = std::string("Zira 1.0 started");
  std::function<void()> onDisplay;
  std::function<void()> onInitialMessage;

 private:
  std::mutex mutex_;
  std::vector<std::string> shown_;
  std::vector<platform::Dictionary> infoDicts_;
};

// A log with its own folder, in-memory defaults, bundle "Zira", UTC dates in
// the POSIX locale, a manual clock and a fake notification centre.
class LogControllerTest : public ::testing::Test {
 protected:
  // The manual clock starts at noon on the Friday and is put in place of the normal one, so stamps
  // change only when a test moves it.
  LogControllerTest() : defaults_(""), clock_(utc(1, 12, 0, 0)), clockOverride_(clock_) {
    // The stream is a temporary that closes at the end of this statement, so the property list is
    // complete on disk before a Bundle reads it. Its bundle name is where the "Zira" in the log
    // file names comes from.
    std::ofstream(bundleFolder_ / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Zira</string></dict></plist>\n";
    // The log finds its folder through this default, so no test writes to a real log folder.
    defaults_.setObject(platform::Value(folder_.path().string()), kTechnicalLogFolderPathKey);
  }

  // Builds a new environment on each call from the fixture's present state, so a test that wants
  // another notification centre must replace center_ first.
  std::unique_ptr<CVNLogController> makeLog(std::size_t pendingLineLimit = kTechnicalLogPendingLineLimit) {
    return std::make_unique<CVNLogController>(makeEnvironment(pendingLineLimit));
  }
  CVNLogController::Environment makeEnvironment(std::size_t pendingLineLimit = kTechnicalLogPendingLineLimit) {
    CVNLogController::Environment environment;
    environment.pendingLineLimit = pendingLineLimit;
    // A plain pointer to the fixture's own defaults: the log has to be gone before the fixture is,
    // which holds for logs that are locals of a test body.
    environment.defaults = &defaults_;
    environment.bundle = std::make_shared<platform::Bundle>(bundleFolder_.path());
    environment.notificationCenter = center_;
    // Locked because console lines also come from the writer thread, for example when a delegate
    // logs while it is asked for the initial message.
    environment.console = [this](std::string_view line) {
      std::lock_guard guard(consoleMutex_);
      console_.emplace_back(line);
    };
    // Locale and time zone are fixed so that weekday names and times match the expected text on
    // each machine.
    environment.localeId = "en_US_POSIX";
    environment.timeZoneId = "UTC";
    return environment;
  }

  std::string readLog(const std::string& day) { return readFile(folder_ / ("Zira " + day + ".log")); }
  static std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps CR LF as it is on disk. A file that can't be opened reads as an empty
    // string, so a missing log shows up as a failed comparison.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::vector<std::string> console() {
    std::lock_guard guard(consoleMutex_);
    return console_;
  }

  testing_support::TemporaryDirectory folder_;
  testing_support::TemporaryDirectory bundleFolder_;
  platform::UserDefaults defaults_;
  platform::ManualClock clock_;
  // Declared after the clock it refers to, so it is destroyed first and never points at a dead
  // clock.
  platform::ScopedClockOverride clockOverride_;
  std::shared_ptr<FakeNotificationCenter> center_ =
      std::make_shared<FakeNotificationCenter>(UserNotificationAuthorizationStatus::Authorized);
  std::mutex consoleMutex_;
  std::vector<std::string> console_;
};

const std::string kFriday = "2024-03-01\t12:00:00\tFriday";

// The level decides what reaches the file and the show flag what reaches the delegate,
// independently of each other. Levels 0 and 1 get the "!" marker here and level 2 does not.
TEST_F(LogControllerTest, WritesTheDailyFileWithCrLfLinesProblemMarkerAndLevelFilter) {
  auto log = makeLog();
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  log->logMessage("Node connected", 2, false);
  log->logMessage("Node lost", 1, true);
  log->logMessage("Engine stopped", 0, false);
  log->logMessage("Frame detail", 3, true);  // shown, but above the default level 2
  log->logMessageWithLevel(2, false, "Clip %s at %d fps", "A", 25);
  log->logMessage("Saved", std::string("Morning"), 2, false);
  // Lines are written on another thread, so the file may be read only after a flush has succeeded.
  ASSERT_TRUE(log->flush(kWaitLimit));

  EXPECT_EQ(readLog("2024-03-01"), "\t" + kFriday + "\t\tZira 1.0 started\r\n" +
                                       "\t" + kFriday + "\t\tNode connected\r\n" +
                                       "!\t" + kFriday + "\t\tNode lost\r\n" +
                                       "!\t" + kFriday + "\t\tEngine stopped\r\n" +
                                       "\t" + kFriday + "\t\tClip A at 25 fps\r\n" +
                                       "\t" + kFriday + "\t\tSaved (Document: Morning)\r\n");
  // "Frame detail" is shown although its level keeps it out of the file, and "Engine stopped" is
  // written without being shown.
  EXPECT_EQ(delegate.shown(), (std::vector<std::string>{"Node lost", "Frame detail"}));
  EXPECT_EQ(log->lastTechnicalLogFilePath(), folder_ / "Zira 2024-03-01.log");
  EXPECT_TRUE(console().empty());  // the delegate shows; the console is for messages nobody shows

  const platform::Dictionary expected{
      {"message", platform::Value("Node lost")}, {"origin", platform::Value(7)},
      {"identifier", platform::Value("")},      {"level", platform::Value(1)},
      {"show", platform::Value(true)},          {"notifyRemotes", platform::Value(true)},
      {"source_unique_id", platform::Value("")},
  };
  // Stops before front() would be called on an empty list.
  ASSERT_FALSE(delegate.infoDicts().empty());
  EXPECT_EQ(delegate.infoDicts().front(), expected);
  // The delegate was declared after the log and is destroyed before it, so it must be taken off
  // first or the log would keep a dangling pointer. The other tests end the same way for the same
  // reason.
  log->setLogDelegate(nullptr);
}

// On Friday "poll" is written once and three copies are counted. The first Saturday message closes
// that run in Friday's file and then starts the new file, so Friday's last line carries a Saturday
// stamp.
TEST_F(LogControllerTest, FoldsRepeatsAndClosesARunOpenAtMidnightInThePreviousDaysFile) {
  auto log = makeLog();
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  clock_.setWallTime(utc(1, 23, 59, 58));
  for (const char* message : {"start", "poll", "poll", "poll", "poll"}) log->logMessage(message, 2, false);
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_EQ(log->lastTechnicalLogMessage(), "poll");

  // Moved only after the flush, when the Friday lines are on disk and the run of three is still
  // open.
  clock_.setWallTime(utc(2, 0, 0, 1));
  log->logMessage("poll", 3, false);  // above the level: neither written nor counted
  log->logMessage("poll", 2, false);
  log->logMessage("poll", 2, false);
  log->logMessage("poll", 2, false);
  ASSERT_TRUE(log->flush(kWaitLimit));

  const std::string before = "2024-03-01\t23:59:58\tFriday";
  const std::string after = "2024-03-02\t00:00:01\tSaturday";
  EXPECT_EQ(readLog("2024-03-01"), "\t" + before + "\t\tZira 1.0 started\r\n" +
                                       "\t" + before + "\t\tstart\r\n" +
                                       "\t" + before + "\t\tpoll\r\n" +
                                       "\t" + after + "\t\t--- last message repeated 3 times ---\r\n");
  // The first two Saturday polls are written, since a file's first message is no base for folding.
  // The third is counted, and its run is still open, so no line tells of it yet.
  EXPECT_EQ(readLog("2024-03-02"), "\t" + after + "\t\tZira 1.0 started\r\n" +
                                       "\t" + after + "\t\tpoll\r\n" +
                                       "\t" + after + "\t\tpoll\r\n");
  log->setLogDelegate(nullptr);
}

// Of 25 messages the newest 20 are kept, so the first delegate is shown numbers 6 to 25. All 25
// have already gone to the console, as nobody was there to show them.
TEST_F(LogControllerTest, KeepsTheLastTwentyMessagesForTheFirstDelegateOnly) {
  auto log = makeLog();
  for (int i = 1; i <= 25; ++i) log->logMessage("message " + std::to_string(i), 2, true);
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_EQ(console().size(), 25u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));  // nothing reaches the file without a delegate

  // Moved by half an hour to tell apart the time of logging and the time of replay: the replayed
  // lines are stamped 12:30, not 12:00.
  clock_.setWallTime(utc(1, 12, 30, 0));
  RecordingDelegate first;
  log->setLogDelegate(&first);
  std::vector<std::string> expected;
  for (int i = 6; i <= 25; ++i) expected.push_back("message " + std::to_string(i));
  // Checked without a flush, so the replay to the delegate must be finished when setLogDelegate
  // returns; only the file needs the wait below.
  EXPECT_EQ(first.shown(), expected);
  ASSERT_TRUE(log->flush(kWaitLimit));
  const std::string replayed = readLog("2024-03-01");
  EXPECT_NE(replayed.find("\t2024-03-01\t12:30:00\tFriday\t\tmessage 6\r\n"), std::string::npos);
  EXPECT_EQ(replayed.find("message 5\r\n"), std::string::npos);

  log->setLogDelegate(nullptr);
  // Once a first delegate has been set, messages are no longer kept: this one goes to the console,
  // and the second delegate is not shown it.
  log->logMessage("unseen", 2, true);
  RecordingDelegate second;
  log->setLogDelegate(&second);
  EXPECT_TRUE(second.shown().empty());
  EXPECT_EQ(console().back(), "unseen");
  log->setLogDelegate(nullptr);
}

// There is no delegate to ask for an initial message, so the file starts directly with the first
// logged line.
TEST_F(LogControllerTest, WritesFromTheFirstMessageWithoutADelegateWhenAsked) {
  auto log = makeLog();
  log->setWritesWithoutDelegate(true);
  log->logMessage("started", 2, true);
  log->logMessage("too detailed", 3, true);
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_EQ(readLog("2024-03-01"), "\t" + kFriday + "\t\tstarted\r\n");

  // A delegate set later shows the kept message; the file keeps one copy.
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  // The replay ignores the level, so the message that was too detailed for the file is still
  // shown.
  EXPECT_EQ(delegate.shown(), (std::vector<std::string>{"started", "too detailed"}));
  log->logMessage("shown", 2, true);
  ASSERT_TRUE(log->flush(kWaitLimit));
  // The exact comparison proves two things: replaying "started" did not write it again, and a file
  // begun without a delegate gets no initial line later.
  EXPECT_EQ(readLog("2024-03-01"), "\t" + kFriday + "\t\tstarted\r\n\t" + kFriday + "\t\tshown\r\n");
  log->setLogDelegate(nullptr);
}

// Changes made in the defaults apply to the next message, with no need to create the log again. At
// level 0 the level 1 warning is dropped; at level 3 the detail passes.
TEST_F(LogControllerTest, FollowsLevelAndFolderChangesInTheDefaults) {
  auto log = makeLog();
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  EXPECT_EQ(log->technicalLogLevel(), 2);

  defaults_.setObject(platform::Value(0), kTechnicalLogLevelKey);
  log->logMessage("warning", 1, false);
  log->logMessage("critical", 0, false);
  defaults_.setObject(platform::Value(3), kTechnicalLogLevelKey);
  log->logMessage("detail", 3, false);

  testing_support::TemporaryDirectory otherFolder;
  defaults_.setObject(platform::Value(otherFolder.path().string()), kTechnicalLogFolderPathKey);
  // A new folder means a new file even on the same day, which begins with its own initial line.
  log->logMessage("moved", 2, false);
  ASSERT_TRUE(log->flush(kWaitLimit));

  EXPECT_EQ(readLog("2024-03-01"), "\t" + kFriday + "\t\tZira 1.0 started\r\n" +
                                       "!\t" + kFriday + "\t\tcritical\r\n" +
                                       "\t" + kFriday + "\t\tdetail\r\n");
  EXPECT_EQ(readFile(otherFolder / "Zira 2024-03-01.log"),
            "\t" + kFriday + "\t\tZira 1.0 started\r\n\t" + kFriday + "\t\tmoved\r\n");
  // Each change is announced once on the console, in the order in which it was made.
  EXPECT_EQ(console(), (std::vector<std::string>{"New Technical Log level 0", "New Technical Log level 3",
                                                 "New technical log path " + otherFolder.path().string()}));
  log->setLogDelegate(nullptr);
}

TEST_F(LogControllerTest, ReportsAnUnwritableFolderOncePerFolderSetting) {
  // A regular file in place of the folder makes each attempt to create a log below it fail,
  // whatever rights the test runs with.
  const auto notAFolder = folder_ / "plain file";
  createFile(notAFolder);
  defaults_.setObject(platform::Value(notAFolder.string()), kTechnicalLogFolderPathKey);
  auto log = makeLog();
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  log->logMessage("first", 2, true);
  log->logMessage("second", 2, false);
  ASSERT_TRUE(log->flush(kWaitLimit));

  const std::string report = "Error: Failed to write technical logs to '" + notAFolder.string() + "'";
  // Two lines failed but there is one report. "first" is not here because the delegate showed it.
  EXPECT_EQ(console(), std::vector<std::string>{report});
  // The report reaches the delegate as a shown level 0 message that is not to be passed on to
  // remotes, unlike the normal message above, where notifyRemotes is true.
  const platform::Dictionary failure{
      {"message", platform::Value(report)},   {"origin", platform::Value(7)},
      {"identifier", platform::Value("")},    {"level", platform::Value(0)},
      {"show", platform::Value(true)},        {"notifyRemotes", platform::Value(false)},
      {"sourceUniqueID", platform::Value("")},
  };
  // One dictionary for "first" and one for the report; "second" was not to be shown.
  ASSERT_EQ(delegate.infoDicts().size(), 2u);
  EXPECT_EQ(delegate.infoDicts().back(), failure);

  log->setTechnicalLogFolderPath(notAFolder / "below");
  clock_.setWallTime(utc(2, 12, 0, 0));  // a new file: lines go on failing, reported once more
  log->logMessage("third", 2, false);
  log->logMessage("fourth", 2, false);
  ASSERT_TRUE(log->flush(kWaitLimit));
  // The earlier report plus a single one for the new folder setting, although two more lines
  // failed.
  EXPECT_EQ(console().size(), 2u);
  log->setLogDelegate(nullptr);
}

// The log calls the delegate both when it shows a message and when it needs the initial line.
// Logging from inside either call must return instead of waiting for a lock that the outer call
// holds.
TEST_F(LogControllerTest, ADelegateThatLogsFromItsOwnCallsDoesNotDeadlockTheLog) {
  auto log = makeLog();
  RecordingDelegate delegate;
  delegate.onInitialMessage = [&] { log->logMessage("from the initial message", 2, true); };
  bool nestedOnce = false;
  delegate.onDisplay = [&] {
    // Lets only the first display log. Without this, nested messages that came back to the
    // delegate would call this hook again without end.
    if (std::exchange(nestedOnce, true)) return;
    log->logMessage("from the display", 2, true);
    log->logMessageWithLevel(0, true, "%s", "critical from the display");
  };
  log->setLogDelegate(&delegate);
  log->logMessage("outer", 2, true);
  ASSERT_TRUE(log->flush(kWaitLimit));
  ASSERT_TRUE(log->flush(kWaitLimit));  // the writer itself queued the initial message's line

  // Messages logged from inside a delegate call are not shown through the delegate. They go to the
  // console and still reach the file.
  EXPECT_EQ(delegate.shown(), std::vector<std::string>{"outer"});
  EXPECT_EQ(console(), (std::vector<std::string>{"from the display", "critical from the display",
                                                 "from the initial message"}));
  const std::string text = readLog("2024-03-01");
  // Looks for pieces and not the whole text, so the order of the nested lines in the file is left
  // open. The "!" stands for the critical message's marker.
  for (const char* line : {"\touter\r\n", "\tfrom the display\r\n", "!\t", "\tfrom the initial message\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  ASSERT_EQ(center_->posted().size(), 1u);  // the nested critical message still raises its notification
  log->setLogDelegate(nullptr);
}

// The initial-message hook holds the writer just before it creates the file, which gives the test
// a moment to check that logMessage returned, that another thread is at work and that the folder
// is still empty.
TEST_F(LogControllerTest, NeverTouchesTheFileSystemOnTheCallersThread) {
  auto log = makeLog();
  RecordingDelegate delegate;
  std::promise<std::thread::id> writerThread;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  delegate.onInitialMessage = [&] {
    writerThread.set_value(std::this_thread::get_id());
    // Bounded, so a test that ends early can't leave the writer blocked forever.
    ASSERT_EQ(released.wait_for(kWaitLimit), std::future_status::ready);
  };
  log->setLogDelegate(&delegate);
  log->logMessage("line", 2, false);  // returns while the writer is held before its first write

  auto writer = writerThread.get_future();
  // Waiting with a limit first keeps get() below from hanging if the writer never asks for the
  // initial message.
  ASSERT_EQ(writer.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_NE(writer.get(), std::this_thread::get_id());
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
  // Must come before the flush, which would otherwise wait for a writer that is still held.
  release.set_value();
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Zira 2024-03-01.log"));
  log->setLogDelegate(nullptr);
}

// With a limit of 8 and a held writer, 11 more lines are sent: 8 wait and 3 are dropped. The loss
// is reported as one console line with the count.
TEST_F(LogControllerTest, DropsLinesBeyondTheWaitingLimitAndSaysHowMany) {
  // A small limit, so that the flush after the flood has little to write even on a loaded machine.
  constexpr std::size_t kLimit = 8;
  auto log = makeLog(kLimit);
  RecordingDelegate delegate;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  delegate.onInitialMessage = [&] {
    entered.set_value();
    ASSERT_EQ(released.wait_for(kWaitLimit), std::future_status::ready);
  };
  log->setLogDelegate(&delegate);
  log->logMessage("first", 2, false);  // the writer takes it and is held
  // Makes sure the writer has already taken "first" from the queue. If it still waited there it
  // would use up one of the 8 places and a fourth line would be dropped.
  ASSERT_EQ(entered.get_future().wait_for(kWaitLimit), std::future_status::ready);
  // Straight to the writer: the held writer also holds the delegate, which logMessage would wait for.
  for (std::size_t i = 0; i < kLimit + 3; ++i) {
    log->writeStringToTechnicalLog("flood", false, 2, false);
  }
  release.set_value();
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_EQ(console(), std::vector<std::string>{"CVNLogController: 3 technical log lines dropped: too many waiting"});
  log->setLogDelegate(nullptr);
}

// Simple logs are off at first and need no delegate. The file is named after the date and the
// given name, and comparing its whole content shows that the ignored message left nothing behind.
TEST_F(LogControllerTest, WritesSimpleLogsOnlyWhenAllowed) {
  auto log = makeLog();
  log->logSimpleMessage("{\"ignored\":1}", "node_C-WS");
  log->setAllowLogSimpleMessage(true);
  log->logSimpleMessage("{\"event\":1}", "node_C-WS");
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_EQ(readFile(folder_ / "2024-03-01_node_C-WS.log"), "2024-03-01\t12:00:00\t\t{\"event\":1}\n");
}

// Starting the day's file triggers the clean-up. Both old files have the same age, so only the
// name decides: the one without the "Zira " prefix stays.
TEST_F(LogControllerTest, CleansUpOldTechnicalLogsWhenAFileIsStarted) {
  // File dates are real, so this test's calendar runs at the real time.
  clock_.setWallTime(system_clock::now());
  const auto old = clock_.wallNow() - hours(24 * 31);
  for (const char* name : {"Zira 2020-01-01.log", "2020-01-01_node_C-WS.log"}) {
    createFile(folder_ / name);
    setModificationTime(folder_ / name, old);
  }
  auto log = makeLog();
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  log->logMessage("line", 2, false);
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Zira 2020-01-01.log"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "2020-01-01_node_C-WS.log"));
  // The day's file is named after the real date here, so its path is taken from the log and not
  // written out.
  EXPECT_TRUE(std::filesystem::exists(*log->lastTechnicalLogFilePath()));
  log->setLogDelegate(nullptr);
}

// A test's own log goes while a thread it started still logs into it: that
// thread keeps it, and the scope ends only once it has let go.
TEST_F(LogControllerTest, AScopedSharedLogOutlivesTheThreadsStillLoggingIntoIt) {
  // Held by pointer so that another thread can end the scope while this one goes on using the log.
  auto scope = std::make_unique<ScopedSharedLog>(makeEnvironment());
  std::shared_ptr<CVNLogController> held = CVNLogController::sharedLogController();
  ASSERT_EQ(held.get(), &**scope);

  std::atomic<bool> ended{false};
  // Ending the scope blocks until the last holder lets go, and this thread is a holder. Doing it
  // here would wait for itself.
  std::thread ending([&] {
    scope.reset();
    ended = true;
  });
  // Taken down as the shared log first; destroyed only once let go.
  while (CVNLogController::sharedLogController() == held) std::this_thread::yield();
  // The scope has given up its place as the shared log by now, but held still keeps the object
  // alive, so the reset can't have returned.
  EXPECT_FALSE(ended.load());
  held->logMessage("a late line", 2, false);
  // Must come before the join: the ending thread waits for this reference.
  held.reset();
  ending.join();
  EXPECT_TRUE(ended.load());
  // Read after the join, when the log has been destroyed and no thread can add further lines. The
  // late line must be there exactly once, neither lost nor doubled.
  const auto lines = console();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("a late line") != std::string::npos; }),
            1);
}

TEST_F(LogControllerTest, StandsInForTheSharedLogAndTakesPlatformDiagnostics) {
  // A shared pointer, because the log becomes the shared one and is owned from two places for a
  // while.
  std::shared_ptr<CVNLogController> log = makeLog();
  CVNLogController::setSharedLogControllerForTesting(log);
  EXPECT_EQ(CVNLogController::sharedLogController(), log);
  RecordingDelegate delegate;
  log->setLogDelegate(&delegate);
  log->installAsDiagnosticHandler();
  // An Error diagnostic is written with the "!" marker and an Info one without it, and both pass
  // the default level.
  platform::reportDiagnostic(platform::DiagnosticLevel::Error, "DispatchQueue 'x': task threw");
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, "defaults loaded");
  ASSERT_TRUE(log->flush(kWaitLimit));
  EXPECT_EQ(readLog("2024-03-01"), "\t" + kFriday + "\t\tZira 1.0 started\r\n" +
                                       "!\t" + kFriday + "\t\tDispatchQueue 'x': task threw\r\n" +
                                       "\t" + kFriday + "\t\tdefaults loaded\r\n");
  log->setLogDelegate(nullptr);
  // Gives up the shared reference first, so that the reset below drops the last one and really
  // destroys the log.
  CVNLogController::setSharedLogControllerForTesting(nullptr);
  log.reset();  // hands diagnostics back to standard error
  // The log is gone here; the call shows that diagnostics no longer lead to it.
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, "after the log");
}

// ---------------------------------------------------------------- notifications

TEST_F(LogControllerTest, RaisesNotificationsForShownCriticalMessagesOnly) {
  // The fixture's centre answers at once, so permission is settled by the time the constructor
  // returns.
  auto log = makeLog();
  EXPECT_TRUE(log->canDisplayNotifications());
  log->logMessage("disk full", 0, true);
  log->logMessage("disk full again", 0, false);
  log->logMessage("problem", 1, true);
  // Read without a flush: a notification is posted before logMessage returns and does not wait for
  // the file writer.
  const auto posted = center_->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].title, "Critical Error");
  EXPECT_EQ(posted[0].body, "disk full");
  EXPECT_EQ(posted[0].identifier.size(), 36u);
}

TEST_F(LogControllerTest, StartsWithoutWaitingForTheNotificationAnswer) {
  // Replaced before makeLog, which copies the pointer into the environment. Without a status, this
  // centre keeps the question until the test answers it.
  center_ = std::make_shared<FakeNotificationCenter>(std::nullopt);
  auto log = makeLog();  // the centre has not answered: construction must not wait for it
  EXPECT_FALSE(log->canDisplayNotifications());
  log->logMessage("early critical", 0, true);
  EXPECT_TRUE(center_->posted().empty());
  // Answering runs the log's completion on this thread, so the held notification has been posted
  // when the call returns.
  center_->answerSettings(UserNotificationAuthorizationStatus::Authorized);
  ASSERT_EQ(center_->posted().size(), 1u);  // held until the answer allowed it
  EXPECT_EQ(center_->posted()[0].body, "early critical");
}

// Provisional counts as allowed, Denied as refused, and only NotDetermined leads to a request
// whose answer then decides.
TEST_F(LogControllerTest, FollowsTheNotificationAuthorizationAnswer) {
  struct Case {
    std::optional<UserNotificationAuthorizationStatus> status;
    bool grantsRequest;
    bool allowed;
  } cases[] = {
      {UserNotificationAuthorizationStatus::Provisional, false, true},
      {UserNotificationAuthorizationStatus::NotDetermined, true, true},
      {UserNotificationAuthorizationStatus::NotDetermined, false, false},
      {UserNotificationAuthorizationStatus::Denied, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(*c.status));
    center_ = std::make_shared<FakeNotificationCenter>(c.status, c.grantsRequest);
    // Cleared without the lock, which works because the log of the previous round was destroyed at
    // the end of its scope.
    console_.clear();
    auto log = makeLog();
    EXPECT_EQ(log->canDisplayNotifications(), c.allowed);
    log->logMessage("critical", 0, true);
    log->logMessage("critical", 0, true);
    // The same text logged twice raises two notifications: folding of repeats applies to the file,
    // not to these.
    EXPECT_EQ(center_->posted().size(), c.allowed ? 2u : 0u);
    if (*c.status == UserNotificationAuthorizationStatus::NotDetermined) {
      EXPECT_EQ(center_->requestedOptions(), 7u);
    }
    // Refusal is said once on the console, beside the two unshown messages.
    EXPECT_EQ(console().size(), c.allowed ? 2u : 3u);
  }
}

// The desktop centre without a reachable bus: denied promptly, never hanging.
TEST(DesktopNotificationCenterTest, AnswersDeniedWithoutAReachableSessionBus) {
  testing_support::TemporaryDirectory folder;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is changed below.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  // Two ways to have no bus: the first round removes the variable, the second names a socket path
  // that nothing has created.
  for (const std::string& address : {std::string(), "unix:path=" + (folder / "no-bus").string()}) {
    SCOPED_TRACE(address);
    if (address.empty()) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // Created after the environment has been changed, with half a second as its limit, far below
    // the test's own wait.
    DesktopNotificationCenter center({"Zira", std::chrono::milliseconds(500)});
    std::promise<UserNotificationAuthorizationStatus> settings;
    std::promise<bool> granted;
    center.getNotificationSettings([&](UserNotificationAuthorizationStatus status) { settings.set_value(status); });
    center.requestAuthorization(7, [&](bool answer) { granted.set_value(answer); });
    // Posting has no completion to wait for; with no bus it must simply return.
    center.addNotificationRequest({"id", "Critical Error", "nobody listens"});
    auto settingsAnswer = settings.get_future();
    auto grantAnswer = granted.get_future();
    // Both answers are awaited with a limit, so a centre that never answers fails the test instead
    // of hanging it.
    ASSERT_EQ(settingsAnswer.wait_for(kWaitLimit), std::future_status::ready);
    ASSERT_EQ(grantAnswer.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(settingsAnswer.get(), UserNotificationAuthorizationStatus::Denied);
    EXPECT_FALSE(grantAnswer.get());
  }
  // Puts the variable back as it was, or removes it if it was not set, because later tests in this
  // process share the environment.
  if (previous) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace foundation
