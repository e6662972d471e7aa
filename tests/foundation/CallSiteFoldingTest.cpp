// Lines that a damaged clip repeats packet by packet: one a second from each
// call site, the rest counted and reported with the next one written.
#include "foundation/log/CallSiteFolding.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"

namespace foundation {
namespace {

using namespace std::chrono_literals;

TEST(CallSiteFoldingTest, WritesOneLineASecondPerSiteAndCountsTheRest) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  CallSiteFolding& folding = CallSiteFolding::shared();
  static const char siteA[] = "reader: packet %i failed";
  static const char siteB[] = "converter: %i frames dropped";
  EXPECT_EQ(folding.admit(siteA), 0u);
  for (int i = 0; i < 1744; ++i) EXPECT_FALSE(folding.admit(siteA).has_value());
  // Another site is not held back by the first.
  EXPECT_EQ(folding.admit(siteB), 0u);
  clock.advance(999ms);
  EXPECT_FALSE(folding.admit(siteA).has_value());
  clock.advance(1ms);
  EXPECT_EQ(folding.admit(siteA), 1745u);
  EXPECT_FALSE(folding.admit(siteA).has_value());
  clock.advance(5s);
  EXPECT_EQ(folding.admit(siteA), 1u);
  EXPECT_EQ(CallSiteFolding::foldedLine(1745), "--- 1745 similar lines folded ---");
  EXPECT_EQ(CallSiteFolding::foldedLine(1), "--- 1 similar line folded ---");
}

}  // namespace
}  // namespace foundation
