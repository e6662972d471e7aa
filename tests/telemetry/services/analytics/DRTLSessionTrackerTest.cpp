/*
 * Drives a session tracker on a hand-moved clock and checks when it opens a session and which logs
 * it stamps. The fixture attaches the test thread to the main run loop, resets the shared session
 * context and sets a delegate that records the start-session logs it receives. The tests act on
 * the tracker from two sides: posted notifications play the app leaving and returning, and prepare
 * passes in a log the way a channel would. The tracker has to be started before it reacts to
 * either activation or elapsed time, and the ages are exact because the clock moves only through
 * advance.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Services/DRTLStartServiceLog.h"
#include "telemetry/services/analytics/DRTLEventLog.h"
#include "telemetry/services/analytics/DRTLSessionTracker.h"

namespace telemetry::analytics {
namespace {

using std::chrono::seconds;

class RecordingDelegate : public DRTLSessionTrackerDelegate {
 public:
  void sessionTrackerProcessLog(DRTLSessionTracker&, const std::shared_ptr<DRTLStartSessionLog>& log) override {
    logs.push_back(log);
  }
  std::vector<std::shared_ptr<DRTLStartSessionLog>> logs;
};

class DRTLSessionTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tracker treats a start off the main thread differently, so the test thread must count as
    // main before any start.
    platform::RunLoop::main().attachCurrentThread();
    core::DRTLSessionContext::resetSharedInstance();
    tracker = std::make_unique<DRTLSessionTracker>();
    tracker->setDelegate(delegate);
  }
  // The hidden provider is global, so it is cleared here to keep a test that fakes a hidden app
  // from affecting the next one.
  void TearDown() override { core::DRTLUtility::setApplicationHiddenProvider(nullptr); }

  void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }
  void prepare(const std::shared_ptr<core::DRTLAbstractLog>& log) { tracker->channelPrepareLog(nullptr, log); }

  platform::ManualClock clock;
  // Declared after the clock and before the tracker: members are destroyed in reverse, so the
  // tracker goes first and the clock outlives the override that refers to it.
  platform::ScopedClockOverride override{clock};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::unique_ptr<DRTLSessionTracker> tracker;
};

TEST_F(DRTLSessionTrackerTest, ReturnAfterTheTimeoutStartsANewSessionOnlyWhenNoRecentLog) {
  struct Row {
    int backgroundSeconds;
    int lastLogAgeSeconds;
    bool newSession;
  };
  // A new session needs both a long absence and an old last log. 25 s away with a log 10 s old
  // keeps the session, and so does 5 s away with a log 25 s old.
  const Row rows[] = {{25, 25, true}, {25, 10, false}, {5, 25, false}, {5, 5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.backgroundSeconds) + " s away, last log " + std::to_string(row.lastLogAgeSeconds));
    // Called again by hand so that each row gets a reset context and a new tracker. The delegate
    // is kept, which is why its list is cleared at the end of the row.
    SetUp();
    tracker->start();
    ASSERT_EQ(delegate->logs.size(), 1u);
    const auto first = tracker->context()->sessionId();
    EXPECT_EQ(delegate->logs[0]->sid, first);

    // The log is prepared at the moment that makes it lastLogAgeSeconds old at the return.
    const int away = row.backgroundSeconds;
    // For 25 s away and a log 10 s old this gives 15: leave, wait 15 s, log, wait 10 s, return.
    // The clamp to zero covers rows whose log comes before the departure, where the value is not
    // used.
    const int logAt = std::max(0, away - row.lastLogAgeSeconds);
    if (row.lastLogAgeSeconds >= away) {
      // The log comes first in this branch. For 5 s away and an age of 25 s the clock moves 20 s,
      // the log is prepared, the app leaves, and 5 s later it returns.
      clock.advance(seconds(row.lastLogAgeSeconds - away));
      prepare(std::make_shared<DRTLPageLog>());
      post(kDRTLApplicationDidResignActiveNotification);
      clock.advance(seconds(away));
    } else {
      post(kDRTLApplicationDidResignActiveNotification);
      clock.advance(seconds(logAt));
      prepare(std::make_shared<DRTLPageLog>());
      clock.advance(seconds(away - logAt));
    }
    post(kDRTLApplicationWillBecomeActiveNotification);
    EXPECT_EQ(delegate->logs.size(), row.newSession ? 2u : 1u);
    EXPECT_EQ(tracker->context()->sessionId() != first, row.newSession);
    tracker->stop();
    delegate->logs.clear();
  }
}

TEST_F(DRTLSessionTrackerTest, StampsOtherLogsAndLeavesTheirOwnIdsAlone) {
  tracker->start();
  const auto sessionId = tracker->context()->sessionId();
  ASSERT_TRUE(sessionId);
  auto event = std::make_shared<DRTLEventLog>();
  prepare(event);
  EXPECT_EQ(event->sid, sessionId);

  // The gap separates the event's time from the present, so a start-session log that wrongly
  // refreshed the time would show as a 3 s difference.
  clock.advance(seconds(3));
  auto start = std::make_shared<DRTLStartSessionLog>();
  start->sid = "own";
  prepare(start);
  EXPECT_EQ(start->sid, "own");
  EXPECT_EQ(tracker->lastCreatedLogTime(), clock.now() - seconds(3)) << "a start-session log refreshes nothing";

  auto service = std::make_shared<core::DRTLStartServiceLog>();
  prepare(service);
  EXPECT_FALSE(service->sid);

  // Combines a page log with the marker type that tells the tracker to leave the session id alone.
  struct OwnSession : DRTLPageLog, core::DRTLNoAutoAssignSessionIdLog {};
  auto kept = std::make_shared<OwnSession>();
  kept->sid = "crash-run";
  prepare(kept);
  EXPECT_EQ(kept->sid, "crash-run");
  EXPECT_EQ(tracker->lastCreatedLogTime(), clock.now()) << "a log with its own id still counts as activity";
}

TEST_F(DRTLSessionTrackerTest, HiddenOrOffMainStartWaitsForActivation) {
  core::DRTLUtility::setApplicationHiddenProvider([] { return true; });
  tracker->start();
  // The second start must not add a second set of observers, or the single activation below would
  // be handled twice.
  tracker->start();
  EXPECT_TRUE(delegate->logs.empty());
  EXPECT_FALSE(tracker->context()->sessionId());
  post(kDRTLApplicationWillBecomeActiveNotification);
  EXPECT_EQ(delegate->logs.size(), 1u) << "observers are registered once";
  tracker->stop();
  tracker->stop();
  EXPECT_FALSE(tracker->context()->sessionId());
  post(kDRTLApplicationWillBecomeActiveNotification);
  EXPECT_EQ(delegate->logs.size(), 1u) << "a stopped tracker no longer listens";

  core::DRTLUtility::setApplicationHiddenProvider(nullptr);
  // Joining at once means the start has finished before the list is read, so the check does not
  // race with the other thread.
  std::thread([this] { tracker->start(); }).join();
  EXPECT_EQ(delegate->logs.size(), 1u) << "off the main thread the state is unknown";
  // The off-main start still has to be undone, so that the next start on the main thread begins
  // afresh and sends the second log.
  tracker->stop();
  tracker->start();
  EXPECT_EQ(delegate->logs.size(), 2u);
}

}  // namespace
}  // namespace telemetry::analytics
