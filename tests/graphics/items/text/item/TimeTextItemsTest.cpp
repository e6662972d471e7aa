// Timer and digital clock items on a manual clock in UTC: the count-down,
// units folded into the largest one asked for, the sign past the target,
// and both surviving a save and reopen.
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/text/item/CVNTimeTextItems.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/DateFormatter.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

using namespace std::chrono;

const platform::Clock::WallTime kStart{seconds(1443093742)};  // 24 September 2015, 11:22:22 UTC

// gtest builds a new fixture for each test, so every test starts with the manual clock at kStart,
// however far another one moved it.
class TimeTextItems : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::useTestFonts();
    CVNCGTextItem::registerItemClasses();
  }
  void SetUp() override { ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("UTC").ok()); }
  void TearDown() override { (void)platform::setCurrentTimeZoneForTesting(""); }

  // Sends an item through XML text and back instead of handing over the document it wrote, so the
  // result rests on the written characters alone. Null when the factory refuses the element or
  // makes another class, so callers assert on it before using it.
  template <typename Item>
  std::shared_ptr<Item> reopen(const Item& item) {
    pugi::xml_document document;
    item.XMLElement(document);
    std::ostringstream written;
    document.save(written);
    pugi::xml_document read;
    read.load_string(written.str().c_str());
    auto made = CVNCGItemFactory::itemFromXMLElement(read.first_child(), nullptr);
    return made.ok() ? std::dynamic_pointer_cast<Item>(made.value()) : nullptr;
  }

  platform::ManualClock clock_{kStart};
  // Takes clock_, so it must stay declared after it: members are built in this order and destroyed
  // in reverse, which ends the override before the clock goes.
  platform::ScopedClockOverride override_{clock_};
  testing::ScopedItemDefaults defaults_;
};

TEST_F(TimeTextItems, TimerCountsDownOnTheMainQueue) {
  auto timer = CVNCGItem::create<CVNTimerItem>();
  EXPECT_EQ(timer->text(), "");
  // A new timer aims 600 s past its creation, so one second on it has 599 s left, 00:09:59.
  clock_.advance(seconds(1));
  timer->prepareForTime(0);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return timer->text() == "00:09:59"; }, "the timer text"));
  // Not yet a second since the last change: nothing new, though 09:58 is due.
  clock_.advance(milliseconds(900));
  timer->prepareForTime(0);
  bool drained = false;
  // Queued behind anything prepareForTime has queued, so once this has run a new text would have
  // arrived too. Waiting on the text alone could not show that nothing came.
  platform::DispatchQueue::main().async([&] { drained = true; });
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return drained; }, "the main queue"));
  EXPECT_EQ(timer->text(), "00:09:59");
  // 900 + 100 ms make the full second since the last change; 598 s remain.
  clock_.advance(milliseconds(100));
  timer->prepareForTime(0);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return timer->text() == "00:09:58"; }, "the next second"));
}

TEST_F(TimeTextItems, TimerFoldsUnitsAndKeepsTheSign) {
  auto timer = CVNCGItem::create<CVNTimerItem>();
  struct Case {
    const char* format;
    seconds ahead;
    const char* shown;
  };
  // The largest unit in the format takes what larger ones would have held: 5400 s without #H is 90
  // minutes, while 77 hours with #D are 3 days and 5 hours. 800 days are two years and some 70
  // days, so #m, the months, gives 2.
  for (const Case& c : {Case{"#M:#S", seconds(605), "10:05"}, Case{"#M:#S", seconds(5400), "90:00"},
                        Case{"#H:#M:#S", seconds(3 * 3600 + 62), "03:01:02"}, Case{"#S", seconds(-5), "-5"},
                        Case{"#D days #H", hours(24 * 3 + 5), "03 days 05"}, Case{"#Y/#m", days(800), "2/2"}}) {
    timer->setFormat(c.format);
    timer->setDate(kStart + c.ahead);
    EXPECT_EQ(timer->timerStringAtDate(kStart), c.shown) << c.format << " " << c.ahead.count();
  }
}

TEST_F(TimeTextItems, SaveAndReopenKeepDateFormatAndPattern) {
  auto timer = CVNCGItem::create<CVNTimerItem>();
  timer->setFormat("#M:#S");
  // The odd 250 ms show that the saved date keeps its milliseconds.
  timer->setDate(kStart + milliseconds(90250));
  timer->setType(3);
  timer->setTimerDuration(12.5);
  auto timerBack = reopen(*timer);
  ASSERT_TRUE(timerBack);
  EXPECT_EQ(timerBack->format(), "#M:#S");
  EXPECT_EQ(timerBack->date(), kStart + milliseconds(90250));
  EXPECT_EQ(timerBack->type(), 3u);
  EXPECT_EQ(timerBack->timerDuration(), 12.5);

  // A target no date can hold is refused; the timer keeps its own.
  pugi::xml_document far;
  far.load_string("<timer><targetDate>12000-01-01T00:00:00.000Z</targetDate></timer>");
  auto farTimer = CVNCGItemFactory::itemFromXMLElement(far.first_child(), nullptr);
  ASSERT_TRUE(farTimer.ok());
  // The manual clock has not moved in this test, so the default target is exactly 600 s after
  // kStart.
  EXPECT_EQ(std::dynamic_pointer_cast<CVNTimerItem>(farTimer.value())->date(), kStart + seconds(600));

  auto clock = CVNCGItem::create<CVNCGDigitalClockItem>();
  clock->setFormat("HH:mm");
  EXPECT_EQ(clock->text(), "<!DC:HH:mm!>");
  auto clockBack = reopen(*clock);
  ASSERT_TRUE(clockBack);
  EXPECT_EQ(clockBack->format(), "HH:mm");
  EXPECT_EQ(clockBack->text(), "<!DC:HH:mm!>");
}

}  // namespace
}  // namespace graphics::items
