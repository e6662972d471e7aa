#include "platform/dispatch/SpinLock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Threads adding to one unguarded pair under the lock: without mutual
// exclusion (or with the release not publishing the writes) counts are lost
// or the pair is seen torn. Also run under the thread sanitizer.
TEST(SpinLockTest, ThreadsTakingItInTurnLoseNoUpdate) {
  SpinLock lock;
  long first = 0;
  long second = 0;
  int torn = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard guard(lock);
        if (first != second) ++torn;
        ++first;
        ++second;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(first, kThreads * kRounds);
  EXPECT_EQ(second, kThreads * kRounds);
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace platform
