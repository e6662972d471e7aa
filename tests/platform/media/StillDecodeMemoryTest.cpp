#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "platform/media/ImageSource.h"
#include "platform/media/StillDecodeMemory.h"
#include "tests/common/RunLoopWait.h"

namespace platform::media {
namespace {

// Decodes share one budget: one that does not fit waits its turn for room,
// and gives up only when its wait passes; one larger than the budget is
// refused at once, naming both.
TEST(StillDecodeMemoryTest, ADecodeWaitsInTurnForRoomAndOneLargerThanTheBudgetIsRefused) {
  ManualClock clock;
  ScopedClockOverride override(clock);
  StillDecodeMemory memory(100 << 20);

  const auto tooLarge = memory.take(101 << 20, "public.jpeg image of 1 × 1 pixels", std::chrono::seconds(60));
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_TRUE(tooLarge.error().is(kImageSourceErrorDomain, ImageSourceError::TooLarge));
  EXPECT_EQ(tooLarge.error().localizedDescription,
            "public.jpeg image of 1 × 1 pixels needs 101 MiB to decode, past the still decoding budget of 100 MiB");

  auto first = memory.take(60 << 20, "first", std::chrono::seconds(60));
  ASSERT_TRUE(first.ok());
  std::atomic<bool> secondServed = false;
  std::thread second([&] {
    auto share = memory.take(50 << 20, "second", std::chrono::seconds(60));
    EXPECT_TRUE(share.ok());
    secondServed = true;
  });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock.waiterCount() >= 1; }, "a waiter for room"));
  // A small one asking after the waiting one is not served before it.
  std::thread third([&] { EXPECT_TRUE(memory.take(10 << 20, "third", std::chrono::seconds(60)).ok()); });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock.waiterCount() >= 2; }, "two waiters for room"));
  EXPECT_FALSE(secondServed);
  *first = StillDecodeMemory::Share();
  second.join();
  third.join();
  EXPECT_TRUE(secondServed);
  EXPECT_EQ(memory.inUse(), 0u);
  EXPECT_EQ(memory.peak(), std::size_t{60} << 20);

  auto held = memory.take(90 << 20, "held", std::chrono::seconds(60));
  ASSERT_TRUE(held.ok());
  std::thread late([&] {
    const auto share = memory.take(20 << 20, "public.tiff image of 5000 × 4000 pixels", std::chrono::seconds(60));
    ASSERT_FALSE(share.ok());
    EXPECT_TRUE(share.error().is(kImageSourceErrorDomain, ImageSourceError::TooSlow));
    EXPECT_EQ(share.error().localizedDescription,
              "public.tiff image of 5000 × 4000 pixels waited longer than 60 s for 20 MiB of the still decoding "
              "budget of 100 MiB");
  });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock.waiterCount() >= 1; }, "a waiter for room"));
  clock.advance(std::chrono::seconds(60));
  late.join();
  EXPECT_EQ(memory.inUse(), std::size_t{90} << 20);

  // One no longer wanted stops waiting at once, the clock standing still, and leaves the next one its turn.
  std::stop_source stop;
  std::thread abandoned([&] {
    const auto share = memory.take(20 << 20, "public.png image of 8000 × 8000 pixels", std::chrono::seconds(60),
                                   stop.get_token());
    ASSERT_FALSE(share.ok());
    EXPECT_TRUE(share.error().is(kImageSourceErrorDomain, ImageSourceError::Abandoned));
    EXPECT_EQ(share.error().localizedDescription, "public.png image of 8000 × 8000 pixels abandoned: no longer wanted");
  });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock.waiterCount() >= 1; }, "a waiter for room"));
  stop.request_stop();
  abandoned.join();
  EXPECT_TRUE(memory.take(10 << 20, "next", std::chrono::seconds(0)).ok());
}

}  // namespace
}  // namespace platform::media
