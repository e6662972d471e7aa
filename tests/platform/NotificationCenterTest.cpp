/*
 * Checks NotificationCenter through its public calls: observers register with a name, a sender and
 * a callback, posts reach the matching ones, and tokens end a registration. Callbacks write what
 * they hear into local variables, which are then compared with the exact result. A plain post runs
 * its callbacks before it returns, while observers with a queue and posts made for the main thread
 * are served later, so those tests wait for the queue or turn the main loop before they check. The
 * fixture swaps in a manual clock, which also shows when a removal is blocked.
 */
#include "platform/notifications/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::CapturedDiagnostics;
using testing_support::runMainLoopUntil;
using testing_support::Signal;
using testing_support::waitForCondition;

// Members are destroyed in reverse order, so the center goes first while the diagnostics and the
// clock override are still in place. useClock_ refers to clock_ and must stay declared after it.
class NotificationCenterTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  ScopedClockOverride useClock_{clock_};
  CapturedDiagnostics diagnostics_;
  NotificationCenter center_;
};

TEST_F(NotificationCenterTest, DeliversByNameAndSenderInRegistrationOrder) {
  // Senders are matched by address, so two ints with the same value still count as different
  // senders.
  const int studioA = 0, studioB = 0;  // sender identities
  struct Registration {
    std::string name;
    const void* sender;
  } registrations[] = {
      {"playbackStatusDidChange", nullptr},  // 0
      {"", nullptr},                         // 1: every notification
      {"playbackStatusDidChange", &studioA}, // 2
      {"nodeDidConnect", nullptr},           // 3
      {"", &studioB},                        // 4: everything from studio B
      {"playbackStatusDidChange", nullptr},  // 5
  };
  std::vector<int> got;
  std::vector<ObserverToken> tokens;
  // The index is captured by value, so got reads as a list of registration numbers. The tokens are
  // kept until all cases have run.
  for (int i = 0; i < 6; ++i) {
    tokens.push_back(center_.addObserver(registrations[i].name, registrations[i].sender,
                                         [&got, i](const Notification&) { got.push_back(i); }));
  }
  // A status post from studio B reaches 0 and 5 by name, 1 as the catch-all and 4 by sender, but
  // not 2, which wants studio A. The post with a null sender reaches 1 and 3 but not 4, so null is
  // a wildcard for an observer and not for a post.
  struct Case {
    std::string name;
    const void* sender;
    std::vector<int> expected;
  } cases[] = {
      {"playbackStatusDidChange", &studioA, {0, 1, 2, 5}},
      {"playbackStatusDidChange", &studioB, {0, 1, 4, 5}},
      {"nodeDidConnect", nullptr, {1, 3}},
      {"clipDidEnd", &studioB, {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.sender == &studioA ? " from A" : c.sender == &studioB ? " from B" : ""));
    got.clear();
    center_.post(c.name, c.sender);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(NotificationCenterTest, CarriesObjectAndUserInfoAndSurvivesAThrowingObserver) {
  std::vector<std::string> got;
  // Registered ahead of the reader, so the reader hears the post only if the exception is stopped
  // at this one callback.
  ObserverToken thrower =
      center_.addObserver("clipDidEnd", nullptr, [](const Notification&) { throw std::runtime_error("bad clip"); });
  // any_cast needs the exact type, so the object has to be posted as a Value. Here "clip-7" and
  // row 3 give "clip-7/3".
  ObserverToken reader = center_.addObserver("clipDidEnd", nullptr, [&](const Notification& n) {
    got.push_back(std::any_cast<Value>(n.object).stringOr("?") + "/" + n.userInfo.at("row").describe());
  });
  center_.post(Notification{"clipDidEnd", nullptr, Value("clip-7"), Dictionary{{"row", Value(3)}}});
  EXPECT_EQ(got, (std::vector<std::string>{"clip-7/3"}));
  EXPECT_EQ(diagnostics_.count("observer of 'clipDidEnd' threw: bad clip"), 1u);
}

TEST_F(NotificationCenterTest, ObserversMayRemoveAndAddObserversDuringDelivery) {
  std::vector<std::string> log;
  ObserverToken first, second, third, added;
  // Runs in the middle of a delivery: second is removed before its turn and must be skipped in
  // this same post. The isActive check keeps later posts from registering another observer over
  // the added one.
  first = center_.addObserver("tick", nullptr, [&](const Notification&) {
    log.push_back("first");
    second.reset();
    if (!added.isActive()) {
      added = center_.addObserver("tick", nullptr, [&](const Notification&) { log.push_back("added"); });
    }
  });
  second = center_.addObserver("tick", nullptr, [&](const Notification&) { log.push_back("second"); });
  // Removes itself from inside its own callback, so the removal must not wait for that callback to
  // end.
  third = center_.addObserver("tick", nullptr, [&](const Notification&) {
    log.push_back("third");
    center_.removeObserver(third);
  });

  center_.post("tick");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));  // added ones wait for the next post
  log.clear();
  center_.post("tick");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "added"}));
}

TEST_F(NotificationCenterTest, RemovalWaitsForTheCallbackRunningOnAnotherThread) {
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  Signal entered;
  ObserverToken token = center_.addObserver("tick", nullptr, [&](const Notification&) {
    ++calls;
    entered.raise();
    // Finishes only once the removal blocks on the clock, i.e. waits for it.
    waitForCondition([&] { return clock_.waiterCount() > 0; }, "the removal to wait");
    // Set as the callback's last step, so it is true only once the callback has run to its end.
    finished = true;
  });
  std::thread poster([&] { center_.post("tick"); });
  // The removal has to start while the callback is running, otherwise there would be nothing to
  // wait for.
  ASSERT_TRUE(entered.waitFor());
  token.reset();
  // Read before the join, because after the join the callback has finished in any case and the
  // value would prove nothing.
  const bool finishedWhenRemoved = finished;
  poster.join();
  EXPECT_TRUE(finishedWhenRemoved);
  center_.post("tick");
  EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenterTest, ObserverWithAQueueIsCalledThereUntilRemoved) {
  SerialQueue queue("test.observer-queue");
  std::vector<std::string> got;  // touched on the queue only
  // A plain bool is enough: it is written on the queue and read here only after a sync that
  // follows those writes.
  bool onQueue = true;
  ObserverToken token = center_.addObserver(
      "", nullptr,
      [&](const Notification& n) {
        got.push_back(n.name);
        onQueue = onQueue && queue.isCurrent();
      },
      &queue);
  Signal release;
  // Holds the serial queue, so all three deliveries pile up behind this block and the posts must
  // return without waiting for them.
  queue.async([&] { release.waitFor(); });
  center_.post("one");
  center_.post("two");
  center_.post("three");
  release.raise();
  // The empty block lines up behind the three deliveries, so they have run by the time sync
  // returns.
  ASSERT_TRUE(queue.sync([] {}, 1s));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(onQueue);

  Signal releaseAgain;
  queue.async([&] { releaseAgain.waitFor(); });
  // This delivery is already waiting on the queue when the token is reset. The count staying at 3
  // shows that it is dropped even then.
  center_.post("queued before removal");
  token.reset();
  releaseAgain.raise();
  ASSERT_TRUE(queue.sync([] {}, 1s));
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(NotificationCenterTest, PostOnMainThreadIsAsynchronousAndKeepsPostingOrder) {
  std::vector<std::string> got;
  bool alwaysMain = true;
  // Starts at a size got never reaches here, so a task that did not run would show up in the
  // check.
  std::size_t seenInsideMainTask = 99;
  ObserverToken token = center_.addObserver("", nullptr, [&](const Notification& n) {
    got.push_back(n.name);
    alwaysMain = alwaysMain && isMainThread();
  });
  SerialQueue other("test.poster");
  center_.postOnMainThread({"one"});
  // sync returns only after "two" has been posted, which fixes its place between "one" and the
  // task below.
  ASSERT_TRUE(other.sync([&] { center_.postOnMainThread({"two"}); }, 1s));
  DispatchQueue::main().async([&] {
    center_.postOnMainThread({"four"});
    // "one" and "two" were posted before this task was queued, so both have been delivered and the
    // size is 2. "four" is posted while the task runs and lands behind "three".
    seenInsideMainTask = got.size();  // not delivered inside the posting call
  });
  center_.postOnMainThread({"three"});
  EXPECT_TRUE(got.empty());

  ASSERT_TRUE(runMainLoopUntil([&] { return got.size() == 4; }, "four notifications"));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(seenInsideMainTask, 2u);
  EXPECT_TRUE(alwaysMain);
}

TEST_F(NotificationCenterTest, TokenMayOutliveItsCenter) {
  int calls = 0;
  ObserverToken token;
  {
    NotificationCenter shortLived;
    token = shortLived.addObserver("tick", nullptr, [&](const Notification&) { ++calls; });
    shortLived.post("tick");
  }
  // isActive tells whether the token still holds a registration, not whether the center still
  // exists.
  EXPECT_TRUE(token.isActive());
  token.reset();
  EXPECT_FALSE(token.isActive());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
