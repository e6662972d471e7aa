/*
 * Exercises IoSource over real socket pairs: when events fire, what byte count they carry, which
 * thread they run on and how cancelling orders with them. A typical test creates a source bound to
 * a StrandQueue, resumes it, acts on the peer end and waits for a counter the handler bumps.
 * Handlers run off the test thread, so what they share with it is atomic. Most of them suspend
 * their own source, because an unread or still writable socket would keep firing.
 */
#include "platform/dispatch/Reactor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/StrandQueue.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

// Owns both ends of a connected, non-blocking socket pair. Tests declare it before the sources
// that watch it, so reverse destruction closes the descriptors last.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor does
    // not allow that.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    ::close(a);
    ::close(b);
  }
};

TEST(ReactorTest, ReadEventCarriesTheBytesReadyAndSuspendStopsEvents) {
  Pair pair;
  auto queue = std::make_shared<StrandQueue>("test.reactor");
  std::atomic<int> events{0};
  std::atomic<std::size_t> lastCount{0};
  // Declared before it is assigned so the handler can capture it by reference; the handler needs
  // it only after resume(), when it is set.
  std::shared_ptr<IoSource> source;
  source = IoSource::create(
      pair.a, IoSource::Kind::Read, queue,
      [&](std::size_t count) {
        // Stored before the counter goes up: the test waits on events and then reads lastCount.
        lastCount = count;
        events++;
        source->suspend();  // the bytes stay unread: without this it would fire again
      },
      nullptr);
  ASSERT_TRUE(source);
  ASSERT_EQ(::write(pair.b, "hello", 5), 5);
  // An empty sync acts as a barrier: an event already queued on the strand would have run and been
  // counted by the time it returns.
  queue->sync([] {}, std::chrono::seconds(5));
  EXPECT_EQ(events.load(), 0) << "a new source starts suspended";
  source->resume();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return events.load() == 1; }));
  EXPECT_EQ(lastCount.load(), 5u);
  queue->sync([] {}, std::chrono::seconds(5));
  EXPECT_EQ(events.load(), 1);
  source->cancel();
}

TEST(ReactorTest, CancelHandlerRunsAfterQueuedEventsAndReadAndWriteShareADescriptor) {
  Pair pair;
  auto queue = std::make_shared<StrandQueue>("test.reactor.cancel");
  std::atomic<int> writable{0};
  std::atomic<int> cancelled{0};
  std::atomic<bool> eventAfterCancel{false};
  auto read = IoSource::create(pair.a, IoSource::Kind::Read, queue, [&](std::size_t) {}, [&] { cancelled++; });
  std::shared_ptr<IoSource> write;
  write = IoSource::create(
      pair.a, IoSource::Kind::Write, queue,
      [&](std::size_t) {
        if (cancelled.load()) eventAfterCancel = true;
        writable++;
        write->suspend();
      },
      [&] { cancelled++; });
  ASSERT_TRUE(read && write);
  write->resume();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return writable.load() == 1; }));
  // Running this as one strand task means an event set off by the resume cannot run on the strand
  // until both cancels have been made. The socket is still writable, so such an event is likely,
  // and it must not follow a cancel handler.
  queue->async([&] {
    write->resume();
    // This source was never resumed, yet its cancel handler is expected too, which makes the total
    // of 2.
    read->cancel();
    write->cancel();
  });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return cancelled.load() == 2; }));
  EXPECT_FALSE(eventAfterCancel.load());
  // Both cancelled: the descriptor can be watched afresh.
  auto again = IoSource::create(pair.a, IoSource::Kind::Read, queue, [](std::size_t) {}, nullptr);
  EXPECT_TRUE(again);
}

TEST(ReactorTest, EndOfStreamIsAReadEventWithNoBytes) {
  Pair pair;
  auto queue = std::make_shared<StrandQueue>("test.reactor.eof");
  std::atomic<int> events{0};
  // Starts at 99 so that a final 0 can only have come from the handler.
  std::atomic<std::size_t> lastCount{99};
  std::shared_ptr<IoSource> source;
  source = IoSource::create(
      pair.a, IoSource::Kind::Read, queue,
      [&](std::size_t count) {
        lastCount = count;
        events++;
        source->suspend();
      },
      nullptr);
  source->resume();
  ::shutdown(pair.b, SHUT_WR);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return events.load() == 1; }));
  EXPECT_EQ(lastCount.load(), 0u);
  source->cancel();
}

bool onReactorThread() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return std::string_view(name).find("reactor") != std::string_view::npos;
}

// A read source on one end of a pair that notes where its event ran; it
// suspends itself, so one event is all it sees.
struct WatchedPair {
  // The handler captures this, so the object must stay where it was built; its atomic members
  // already rule out copying.
  WatchedPair(const char* label, IoSource::Delivery delivery) : queue(std::make_shared<StrandQueue>(label)) {
    source = IoSource::create(
        pair.a, IoSource::Kind::Read, queue,
        [this](std::size_t) {
          onReactor = onReactorThread();
          onQueue = queue->isCurrent();
          source->suspend();
          // Counted last, so a test that sees events reach 1 can read both flags.
          events++;
        },
        nullptr, delivery);
  }
  // Cancels before the members go, so the source stops watching while the descriptors are still
  // open.
  ~WatchedPair() {
    if (source) source->cancel();
  }
  Pair pair;
  std::shared_ptr<StrandQueue> queue;
  std::shared_ptr<IoSource> source;
  std::atomic<int> events{0};
  std::atomic<bool> onReactor{false};
  std::atomic<bool> onQueue{false};
};

struct DeliveryRow {
  const char* name;
  IoSource::Delivery delivery;
  bool hangUp;  // the peer shuts its side instead of sending a byte
  bool onReactor;
};

class ReactorDeliveryTest : public ::testing::TestWithParam<DeliveryRow> {};

// The strand counts as current in every row, even when the handler runs on the reactor thread.
TEST_P(ReactorDeliveryTest, AnIdleStrandRunsTheEventWhereTheRowSays) {
  const DeliveryRow& row = GetParam();
  WatchedPair watched("test.reactor.delivery", row.delivery);
  ASSERT_TRUE(watched.source);
  watched.source->resume();
  if (row.hangUp) {
    ::shutdown(watched.pair.b, SHUT_WR);
  } else {
    ASSERT_EQ(::write(watched.pair.b, "x", 1), 1);
  }
  ASSERT_TRUE(testing_support::waitForCondition([&] { return watched.events.load() == 1; }));
  EXPECT_EQ(watched.onReactor.load(), row.onReactor);
  EXPECT_TRUE(watched.onQueue.load());
}

// HangUpOnReactorWhenIdle needs two rows because it splits by event: a byte goes through the
// queue, while a peer shutdown runs on the reactor thread.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReactorDeliveryTest,
    ::testing::Values(DeliveryRow{"QueuedData", IoSource::Delivery::Queued, false, false},
                      DeliveryRow{"QueuedHangUp", IoSource::Delivery::Queued, true, false},
                      DeliveryRow{"OnReactorData", IoSource::Delivery::OnReactorWhenIdle, false, true},
                      DeliveryRow{"HangUpOnlyData", IoSource::Delivery::HangUpOnReactorWhenIdle, false, false},
                      DeliveryRow{"HangUpOnlyHangUp", IoSource::Delivery::HangUpOnReactorWhenIdle, true, true}),
    [](const ::testing::TestParamInfo<DeliveryRow>& info) { return std::string(info.param.name); });

TEST(ReactorTest, AnEventForABusyStrandWaitsBehindItsWork) {
  WatchedPair watched("test.reactor.busy", IoSource::Delivery::OnReactorWhenIdle);
  ASSERT_TRUE(watched.source);
  testing_support::Signal release;
  // Keeps the strand busy until release is raised, so the idle condition of OnReactorWhenIdle does
  // not hold when the byte arrives.
  ASSERT_TRUE(testing_support::occupyUntil(*watched.queue, release));
  watched.source->resume();
  ASSERT_EQ(::write(watched.pair.b, "y", 1), 1);
  // The event is queued in the strand behind the occupying task, not run beside it.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return watched.queue->pendingCount() == 1; }));
  EXPECT_EQ(watched.events.load(), 0);
  release.raise();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return watched.events.load() == 1; }));
  EXPECT_FALSE(watched.onReactor.load());
  EXPECT_TRUE(watched.onQueue.load());
}

}  // namespace
}  // namespace platform
