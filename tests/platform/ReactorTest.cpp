#include "platform/Reactor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/StrandQueue.h"
#include "tests/support/RunLoopWait.h"

namespace platform {
namespace {

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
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
  std::shared_ptr<IoSource> source;
  source = IoSource::create(
      pair.a, IoSource::Kind::Read, queue,
      [&](std::size_t count) {
        lastCount = count;
        events++;
        source->suspend();  // the bytes stay unread: without this it would fire again
      },
      nullptr);
  ASSERT_TRUE(source);
  ASSERT_EQ(::write(pair.b, "hello", 5), 5);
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
  queue->async([&] {
    write->resume();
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

std::string threadName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(ReactorTest, AnEventMayRunOnTheReactorButNeverBesideTheStrandsWork) {
  Pair pair;
  auto queue = std::make_shared<StrandQueue>("test.reactor.inline");
  std::mutex mutex;
  std::vector<std::string> ranOn;  // guarded by mutex
  std::shared_ptr<IoSource> source;
  source = IoSource::create(
      pair.a, IoSource::Kind::Read, queue,
      [&](std::size_t) {
        char byte;
        [[maybe_unused]] auto n = ::read(pair.a, &byte, 1);
        std::lock_guard guard(mutex);
        ranOn.push_back(queue->isCurrent() ? threadName() : "not on its queue");
      },
      nullptr, IoSource::Delivery::OnReactorWhenIdle);
  ASSERT_TRUE(source);
  source->resume();
  auto events = [&] {
    std::lock_guard guard(mutex);
    return ranOn.size();
  };
  ASSERT_EQ(::write(pair.b, "x", 1), 1);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return events() == 1; }));

  testing_support::Signal release;
  ASSERT_TRUE(testing_support::occupyUntil(*queue, release));
  ASSERT_EQ(::write(pair.b, "y", 1), 1);
  // Busy: the event waits in the strand behind the occupying task.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return queue->pendingCount() == 1; }));
  EXPECT_EQ(events(), 1u);
  release.raise();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return events() == 2; }));
  std::lock_guard guard(mutex);
  EXPECT_NE(ranOn[0].find("reactor"), std::string::npos) << "an idle strand runs the event where it was seen";
  EXPECT_NE(ranOn[1], "not on its queue");
  EXPECT_EQ(ranOn[1].find("reactor"), std::string::npos);
  source->cancel();
}

}  // namespace
}  // namespace platform
