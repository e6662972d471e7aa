/*
 * Checks NotificationQueue, which holds notifications back and posts them to a NotificationCenter
 * according to their posting style. A catch-all observer in the fixture writes each post as name
 * and sender into posted_, and each drain() gives the main loop one turn, so the tests can look at
 * what came out turn by turn. They cover merging of like notifications, the order of the three
 * styles, observers that enqueue again or destroy the queue, and calls from another thread.
 */
#include "platform/notifications/NotificationQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using testing_support::runMainLoopUntil;

// The test's thread is the main thread; each drain of the main queue is one
// turn of the loop.
class NotificationQueueTest : public ::testing::Test {
 protected:
  // Tasks left on the main queue would blur what one turn does, so it is drained until a pass
  // finds nothing to run.
  void SetUp() override {
    ASSERT_TRUE(runMainLoopUntil([] { return RunLoop::main().drainReadyTasks() == 0; }, "an idle main queue"));
    token_ = center_.addObserver("", nullptr, [this](const Notification& notification) {
      posted_.push_back(notification.name + (notification.sender == &senderB_ ? "/B" : "/A"));
    });
  }

  // The sender is taken by reference because its address goes into the notification. By value, the
  // pointer would refer to a parameter that is gone after the return.
  Notification note(const std::string& name, const int& sender) { return Notification{name, &sender}; }
  void drain() { RunLoop::main().drainReadyTasks(); }

  // Equal in value on purpose: the two senders differ only by address.
  const int senderA_ = 0, senderB_ = 0;
  NotificationCenter center_;
  ObserverToken token_;
  std::vector<std::string> posted_;
};

TEST_F(NotificationQueueTest, LikeNotificationsArePostedOnceAsTheMaskSays) {
  struct Case {
    const char* what;
    unsigned mask;
    std::vector<std::string> posted;
  };
  // Each row enqueues status/A, status/B, media/A and status/A. On name, the second and fourth
  // fall together with the first, which leaves status/A and media/A. On sender, the third and
  // fourth do, which leaves status/A and status/B. On both, only the fourth repeats an earlier
  // one.
  const Case cases[] = {
      {"no coalescing", NotificationQueue::kNoCoalescing, {"status/A", "status/B", "media/A", "status/A"}},
      {"on name", NotificationQueue::kCoalescingOnName, {"status/A", "media/A"}},
      {"on sender", NotificationQueue::kCoalescingOnSender, {"status/A", "status/B"}},
      {"on both", NotificationQueue::kCoalescingOnName | NotificationQueue::kCoalescingOnSender,
       {"status/A", "status/B", "media/A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    posted_.clear();
    // A new queue for each row, so nothing waiting from one mask can merge with the next.
    NotificationQueue queue(center_);
    for (const auto& [name, sender] : {std::pair{"status", &senderA_}, std::pair{"status", &senderB_},
                                       std::pair{"media", &senderA_}, std::pair{"status", &senderA_}}) {
      queue.enqueue(note(name, *sender), NotificationQueue::PostingStyle::ASAP, c.mask);
    }
    EXPECT_TRUE(posted_.empty()) << "never posted inside the call";
    drain();
    EXPECT_EQ(posted_, c.posted);
    EXPECT_EQ(queue.pendingCount(), 0u);
  }
}

TEST_F(NotificationQueueTest, NowPostsAtOnceAsapOnTheNextTurnAndIdleOneTurnLater) {
  NotificationQueue queue(center_);
  // Enqueued first but posted last, since the style decides the turn. The later ASAP request for
  // the same name does not bring it forward.
  queue.enqueue(note("idle", senderA_), NotificationQueue::PostingStyle::WhenIdle);
  queue.enqueue(note("asap", senderA_), NotificationQueue::PostingStyle::ASAP);
  queue.enqueue(note("urgent", senderA_), NotificationQueue::PostingStyle::ASAP);
  queue.enqueue(note("idle", senderA_), NotificationQueue::PostingStyle::ASAP);  // already waiting: dropped
  queue.enqueue(note("urgent", senderA_), NotificationQueue::PostingStyle::Now);  // replaces the waiting one
  // Checked before any drain, so the post must have happened inside the enqueue call.
  EXPECT_EQ(posted_, (std::vector<std::string>{"urgent/A"}));
  drain();
  EXPECT_EQ(posted_, (std::vector<std::string>{"urgent/A", "asap/A"}));
  drain();
  EXPECT_EQ(posted_, (std::vector<std::string>{"urgent/A", "asap/A", "idle/A"}));
  // One more turn shows that neither the dropped "idle" nor the replaced "urgent" was still
  // waiting.
  drain();
  EXPECT_EQ(posted_.size(), 3u);
}

TEST_F(NotificationQueueTest, AnObserverMayEnqueueAgainAndAGoneQueuePostsNothing) {
  auto queue = std::make_unique<NotificationQueue>(center_);
  // Lets the observer enqueue only on its first call. Without it, each turn would leave another
  // notification for the next.
  int again = 0;
  ObserverToken requeue = center_.addObserver("status", nullptr, [&](const Notification& notification) {
    if (again++ == 0) queue->enqueue(notification, NotificationQueue::PostingStyle::ASAP);
  });
  queue->enqueue(note("status", senderA_), NotificationQueue::PostingStyle::ASAP);
  drain();
  EXPECT_EQ(posted_.size(), 1u);
  EXPECT_EQ(queue->pendingCount(), 1u) << "queued again for the next turn";
  drain();
  EXPECT_EQ(posted_.size(), 2u);

  // An observer that destroys the queue stops the rest of its turn.
  ObserverToken destroyer = center_.addObserver("last", nullptr, [&](const Notification&) { queue.reset(); });
  // "last" comes before "dropped" in the same turn, and its observer destroys the queue while the
  // queue is still posting. The fixture's observer was registered earlier, so "last/A" is still
  // recorded.
  queue->enqueue(note("last", senderA_), NotificationQueue::PostingStyle::ASAP);
  queue->enqueue(note("dropped", senderA_), NotificationQueue::PostingStyle::ASAP);
  queue->enqueue(note("idle", senderA_), NotificationQueue::PostingStyle::WhenIdle);
  // Two turns, so that both the ASAP and the idle notifications would have had their chance to
  // appear.
  drain();
  drain();
  EXPECT_EQ(posted_, (std::vector<std::string>{"status/A", "status/A", "last/A"}));
}

TEST_F(NotificationQueueTest, OffTheMainThreadNothingIsQueuedAndItIsReported) {
  testing_support::CapturedDiagnostics diagnostics;
  NotificationQueue queue(center_);
  // The style is Now, so an accepted call would have posted before the join. An empty posted_
  // therefore means refused, not merely delayed.
  std::thread([&] { queue.enqueue(note("status", senderA_), NotificationQueue::PostingStyle::Now); }).join();
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_FALSE(diagnostics.messages().empty());
}

}  // namespace
}  // namespace platform
