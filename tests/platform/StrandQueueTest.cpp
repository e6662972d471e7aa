/*
 * Checks that a strand runs its tasks one at a time and in order although they share pool threads,
 * and covers the calls that run work on the calling thread instead: runOrAsync, runHolding,
 * handOff and syncHere. Tasks record order and thread identity in locals shared by reference, so
 * each test waits for its tasks before reading the results. An empty sync() serves as the barrier
 * on one strand; polling is used where several strands or the clock are involved.
 */
#include "platform/dispatch/StrandQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(StrandQueueTest, RunsTasksOneAtATimeInOrderOnThePool) {
  StrandQueue strand("test.strand");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::vector<int> order;
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; ++i) {
    strand.async([&, i] {
      // fetch_add returns the value before the addition, so anything but 0 means another task was
      // between its own add and subtract at that moment.
      if (running.fetch_add(1) != 0) overlapped = true;
      EXPECT_TRUE(strand.isCurrent());
      EXPECT_EQ(DispatchQueue::current(), &strand);
      {
        std::lock_guard guard(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
    });
  }
  // The empty task is queued behind the 1000 others, so its completion means they have all run and
  // `order` can be read without the mutex.
  ASSERT_TRUE(strand.sync([] {}, 10s));
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(strand.isCurrent());
}

TEST(StrandQueueTest, DelayedTasksFollowTheManualClock) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  StrandQueue strand("test.strand.delayed");
  std::atomic<int> ran{0};
  // The later task is posted first, so the result depends on due times and not on posting order.
  strand.after(2s, [&] { ran = 2; });
  strand.after(1s, [&] { ran = 1; });
  // Flushing the strand first makes the check for 0 meaningful: whatever was ready to run has run,
  // and the delayed tasks have not.
  ASSERT_TRUE(strand.sync([] {}, 5s));
  EXPECT_EQ(ran.load(), 0);
  clock.advance(1s);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return ran.load() == 1; }));
  clock.advance(1s);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return ran.load() == 2; }));
}

TEST(StrandQueueTest, DelayedTasksRunOnTheSystemClock) {
  StrandQueue strand("test.strand.system");
  std::atomic<bool> ran{false};
  strand.after(10ms, [&] { ran = true; });
  EXPECT_TRUE(testing_support::waitForCondition([&] { return ran.load(); }));
}

TEST(StrandQueueTest, DestructionRunsQueuedTasksAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  {
    StrandQueue strand("test.strand.end", 10);
    // All five fit within the bound of 10. Nothing waits for them inside the scope, so a count of
    // 5 afterwards can only come from the destructor letting queued work finish.
    for (int i = 0; i < 5; ++i) strand.async([&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 5);
  std::atomic<bool> release{false};  // outlives the strand, whose destruction runs the waiting task
  StrandQueue small("test.strand.bounded", 2);
  small.async([&] { testing_support::waitForCondition([&] { return release.load(); }); });
  int accepted = 0;
  // The bool result adds 1 for an accepted task and 0 for a refused one. Acceptance is checked as
  // at most 2 because the blocker may still be queued, taking one of the two places, or already
  // running, leaving both free.
  for (int i = 0; i < 10; ++i) accepted += small.async([] {});
  // This must come before `small` is destroyed: its destructor waits for the blocker, which is
  // polling this flag.
  release = true;
  EXPECT_LE(accepted, 2);
}

TEST(StrandQueueTest, RunOrAsyncRunsHereOnlyWhenTheStrandIsIdle) {
  StrandQueue strand("test.strand.here");
  std::thread::id ranOn;
  bool wasCurrent = false;
  // The captured locals are plain variables; that works because the idle strand runs the task on
  // this thread, before the call returns.
  ASSERT_TRUE(strand.runOrAsync([&] {
    ranOn = std::this_thread::get_id();
    wasCurrent = strand.isCurrent() && DispatchQueue::current() == &strand;
  }));
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "an idle strand runs the task before the call returns";
  EXPECT_TRUE(wasCurrent);
  EXPECT_FALSE(strand.isCurrent());

  testing_support::Signal release;
  ASSERT_TRUE(testing_support::occupyUntil(strand, release));
  std::mutex mutex;
  std::vector<int> order;
  strand.async([&] {
    std::lock_guard guard(mutex);
    order.push_back(1);
  });
  // The call still reports success when the strand is busy; the task is merely queued, after the
  // one that appends 1.
  ASSERT_TRUE(strand.runOrAsync([&] {
    std::lock_guard guard(mutex);
    order.push_back(2);
  }));
  {
    std::lock_guard guard(mutex);
    EXPECT_TRUE(order.empty()) << "a busy strand queues the task behind its work";
  }
  release.raise();
  ASSERT_TRUE(strand.sync([] {}, 10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(StrandQueueTest, RunHoldingKeepsTheStrandForTheBodyThenRunsWhatItQueuedHere) {
  StrandQueue strand("test.strand.hold");
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard guard(mutex);
    order.push_back(std::move(what));
  };
  std::thread::id queuedRanOn;
  bool currentInBody = false;
  bool currentElsewhere = true;
  // While the body runs the strand counts as busy, so both async() calls queue behind it. The
  // trace is: body queues A, the other thread queues B, its sync() times out, the body ends, then
  // A runs on this thread before runHolding returns.
  strand.runHolding([&] {
    currentInBody = strand.isCurrent();
    strand.async([&] {
      queuedRanOn = std::this_thread::get_id();
      note("queued here");
    });
    bool ranMeanwhile = true;
    std::thread other([&] {
      currentElsewhere = strand.isCurrent();
      strand.async([&] { note("queued by another thread"); });
      // Nothing may run on the held strand meanwhile, not even on the pool.
      ranMeanwhile = strand.sync([] {}, 50ms);
    });
    // Joining inside the body puts the other thread's post and its timed sync() within the hold.
    // It also fixes the queue order, since "queued here" was posted before that thread started.
    other.join();
    EXPECT_FALSE(ranMeanwhile);
    note("body ends");
  });
  EXPECT_TRUE(currentInBody);
  EXPECT_FALSE(currentElsewhere);
  EXPECT_FALSE(strand.isCurrent());
  // Read before the sync() below, so the body's own task must already have run when runHolding
  // returned. The other thread's task gets no such check and is waited for first.
  EXPECT_EQ(queuedRanOn, std::this_thread::get_id());
  ASSERT_TRUE(strand.sync([] {}, 10s));
  EXPECT_EQ(order, (std::vector<std::string>{"body ends", "queued here", "queued by another thread"}));

  testing_support::Signal release;
  ASSERT_TRUE(testing_support::occupyUntil(strand, release));
  bool ran = false;
  // With the strand occupied the body still runs at once, but without the strand: isCurrent() is
  // false inside, and nothing is kept from running meanwhile.
  strand.runHolding([&] {
    ran = true;
    currentInBody = strand.isCurrent();
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(currentInBody) << "a busy strand is not held";
  release.raise();
  EXPECT_TRUE(strand.sync([] {}, 10s));
}

TEST(StrandQueueTest, AHandOffRunsOnThePostingPoolThreadOnceItsTurnIsOver) {
  StrandQueue from("test.strand.from");
  StrandQueue first("test.strand.first");
  StrandQueue second("test.strand.second");
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard guard(mutex);
    order.push_back(std::move(what));
  };
  std::thread::id postedOn, firstRanOn;
  std::atomic<bool> secondRan{false};
  bool secondRanDuringTheTurn = false;
  bool firstCurrent = false;
  from.async([&] {
    postedOn = std::this_thread::get_id();
    // The first hand-off waits for this thread's turn to end, which is why "first" is noted after
    // "turn ends" and on the same thread id.
    StrandQueue::handOff(first, [&] {
      firstRanOn = std::this_thread::get_id();
      firstCurrent = first.isCurrent() && !from.isCurrent();
      note("first");
    });
    // Only one strand waits for this thread; the next runs alongside on the pool.
    StrandQueue::handOff(second, [&] { secondRan = true; });
    // This thread is blocked here, so the second task can only finish during the turn if another
    // pool thread runs it.
    secondRanDuringTheTurn = testing_support::waitForCondition([&] { return secondRan.load(); }, "the second hand-off");
    note("turn ends");
  });
  // The plain variables are written before the note of the task that sets them, and notes and this
  // poll take the same mutex. Seeing both notes therefore makes the values readable here.
  ASSERT_TRUE(testing_support::waitForCondition([&] {
    std::lock_guard guard(mutex);
    return order.size() == 2;
  }, "both notes"));
  EXPECT_EQ(order, (std::vector<std::string>{"turn ends", "first"}));
  EXPECT_EQ(firstRanOn, postedOn);
  EXPECT_TRUE(firstCurrent);
  EXPECT_TRUE(secondRanDuringTheTurn);
}

TEST(StrandQueueTest, SyncHereFromEveryPoolThreadAtOnceNeverWaitsForThePool) {
  // Twice as many pool tasks as pool threads, each waiting on a strand of its
  // own whose work is queued but not started: plain sync() would need a pool
  // thread for each strand while every one of them waits.
  constexpr int kWaiters = 8;
  std::vector<std::unique_ptr<StrandQueue>> strands;
  for (int i = 0; i < kWaiters; ++i) strands.push_back(std::make_unique<StrandQueue>("test.strand." + std::to_string(i)));
  std::atomic<int> done{0};
  std::mutex mutex;
  std::vector<std::vector<int>> orders(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    DispatchQueue::global().async([&, i] {
      StrandQueue& strand = *strands[static_cast<std::size_t>(i)];
      strand.async([&, i] {
        std::lock_guard guard(mutex);
        orders[static_cast<std::size_t>(i)].push_back(1);
      });
      // The strand's earlier task is still ahead in the queue and has to run before this one,
      // giving 1 then 2. The calling thread runs that work itself, so no other pool thread has to
      // be free.
      const bool ran = strand.syncHere(
          [&, i] {
            EXPECT_TRUE(strand.isCurrent());
            std::lock_guard guard(mutex);
            orders[static_cast<std::size_t>(i)].push_back(2);
          },
          std::chrono::seconds(60));
      EXPECT_TRUE(ran);
      ++done;
    });
  }
  ASSERT_TRUE(testing_support::waitForCondition([&] { return done.load() == kWaiters; }, "every waiter"));
  std::lock_guard guard(mutex);
  for (const auto& order : orders) EXPECT_EQ(order, (std::vector<int>{1, 2})) << "what was queued first runs first";
}

TEST(StrandQueueTest, SyncHereFromInsideTheStrandIsRefused) {
  StrandQueue strand("test.strand");
  StrandQueue other("test.other");
  // -1 means no answer yet, 0 a refusal and 1 a run, so the poll can tell a refusal from a call
  // that has not happened.
  std::atomic<int> answer{-1};
  // The strand's turn is still open beneath the nested call and cannot end until that call
  // returns, so waiting for a new turn there could never succeed.
  strand.async([&] {
    // Nested through another strand's turn on this same thread.
    other.syncHere([&] { answer = strand.syncHere([] {}, std::chrono::seconds(1)) ? 1 : 0; }, std::chrono::seconds(10));
  });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return answer.load() != -1; }, "the answer"));
  EXPECT_EQ(answer.load(), 0);
}

}  // namespace
}  // namespace platform
