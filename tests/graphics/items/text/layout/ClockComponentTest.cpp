/*
 * Checks the component that turns a clock token into the current time, on a manual clock in UTC.
 * The token's pattern decides the text, prepareForTime replaces it once it is old enough, and
 * drawing clears the dirty flag that a new text sets. A change of language arrives through the
 * notification center but shows only at the next update. The texture box stays the same while the
 * digits change.
 */
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNClockComponent.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/text/DateFormatter.h"
#include "platform/text/PreferredLanguages.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

using namespace std::chrono;

// 24 September 2015, 11:22:22 UTC, on a whole second.
const platform::Clock::WallTime kReference{seconds(1443093742)};

class ClockComponent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }
  // The expected hours hold in UTC; a failure here makes gtest skip the test body.
  void SetUp() override { ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("UTC").ok()); }
  void TearDown() override { (void)platform::setCurrentTimeZoneForTesting(""); }

  std::shared_ptr<CVNClockComponent> make(const char* token) {
    return CVNClockComponent::clockComponentWithAttributedString(testing::testString(token));
  }

  platform::ManualClock clock_{kReference};
  platform::ScopedClockOverride override_{clock_};
};

TEST_F(ClockComponent, ShowsTheWallTimeInTheTokensPattern) {
  EXPECT_EQ(make("<!DC:HH:mm!>")->string(), "11:22");
  EXPECT_EQ(make("<!DC:HH:mm:ss!>")->string(), "11:22:22");
  EXPECT_FALSE(make("<#Time#>")->string().empty());
}

TEST_F(ClockComponent, TakesTheFirstPreferredLanguageWhenTheLocaleChanges) {
  auto component = make("<!DC:EEEE!>");
  // The reference day is a Thursday, Donnerstag in German. Starting in another language is what
  // gives the later match its meaning.
  ASSERT_NE(component->string(), "Donnerstag");
  const char* saved = std::getenv("LANGUAGE");
  // Copied, since setenv may overwrite or move what getenv pointed to; afterwards the pointer only
  // tells unset from empty.
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("LANGUAGE", "de_DE:en", 1);
  // The component has to take the language while this post is delivered, as LANGUAGE is put back
  // before updateClockString runs.
  platform::NotificationCenter::defaultCenter().post(platform::kCurrentLocaleDidChangeNotification);
  if (saved != nullptr) {
    setenv("LANGUAGE", savedValue.c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
  EXPECT_NE(component->string(), "Donnerstag");  // shown from the next update on
  component->updateClockString();
  EXPECT_EQ(component->string(), "Donnerstag");
  // A component that is gone hears of no later change.
  component.reset();
  platform::NotificationCenter::defaultCenter().post(platform::kCurrentLocaleDidChangeNotification);
}

TEST_F(ClockComponent, RedrawsOnlyOnceTheShownSecondIsASecondOld) {
  auto component = make("<!DC:HH:mm:ss!>");
  const foundation::Rect box = component->textureFrame();
  // The cast drops the fraction, so one more pixel each way keeps the whole box on the surface.
  testing::Surface surface(static_cast<int>(box.size.width) + 1, static_cast<int>(box.size.height) + 1);
  component->drawInContext(surface.context);
  ASSERT_FALSE(component->isDirty());

  clock_.setWallTime(kReference + milliseconds(900));
  component->prepareForTime(0);
  EXPECT_FALSE(component->isDirty());
  EXPECT_EQ(component->string(), "11:22:22");

  // Exactly 1000 ms is already enough: the bound is inclusive.
  clock_.setWallTime(kReference + milliseconds(1000));
  component->prepareForTime(0);
  EXPECT_TRUE(component->isDirty());
  EXPECT_EQ(component->string(), "11:22:23");
  // Measured on the all-eights reference: the box never follows the digits.
  EXPECT_EQ(component->textureFrame(), box);

  // A wall clock set back also refreshes it.
  clock_.setWallTime(kReference - seconds(3600));
  // The shown time is now 3601 s ahead of the clock, so a check for at least one second passed
  // would leave it standing.
  component->prepareForTime(0);
  EXPECT_EQ(component->string(), "10:22:22");
}

TEST_F(ClockComponent, RightAlignedTimeStaysFlushRightWhenItNarrows) {
  auto component = make("<!DC:s!>");  // measured on "88"
  clock_.setWallTime(kReference - seconds(21));  // 11:22:01 shows "1"
  component->updateClockString();
  ASSERT_EQ(component->string(), "1");
  component->setHAlign(1);
  const foundation::Rect box = component->textureFrame();
  testing::Surface right(static_cast<int>(box.size.width), static_cast<int>(box.size.height));
  component->drawInContext(right.context);
  component->setHAlign(0);
  testing::Surface left(static_cast<int>(box.size.width), static_cast<int>(box.size.height));
  component->drawInContext(left.context);
  const auto r = right.inkBox();
  const auto l = left.inkBox();
  ASSERT_GE(r[0], 0);
  // Left: the ink starts at the left margin; right: it ends at the right one.
  EXPECT_NEAR(l[0], right.width() - 1 - r[2], 2);
  // Two centred drawings would pass the mirror check above as well; this one requires that the ink
  // really moved.
  EXPECT_GT(r[0], l[0] + 5);
}

}  // namespace
}  // namespace graphics::items
