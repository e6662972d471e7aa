// The countdown window on the offscreen platform: what the controller says
// reaches the widgets, the counter fills its field, full screen, and the
// window's record follows a move once it settles and goes when the operator
// closes the window.

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include "app/shell/RegisteredDefaults.h"
#include "app/views/shell/CountDownWindowHandle.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/app/views/QtTestApplication.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using app::countdown::TimeCountColour;

// Opens a real countdown window through its handle and controller, over a defaults file in a
// temporary folder and a hand-driven clock. One test pushes counter text and clip names into the
// window and reads them back from the widgets it finds by object name. The other drives full
// screen, a move and a close, and checks each against the last record stored in the defaults. Time
// passes for the window's settle delay only when a test advances the clock.
class CountDownWindowTest : public ::testing::Test {
 protected:
  CountDownWindowTest() {
    testing_support::qtTestApplication();
    platform::RunLoop::main().attachCurrentThread();
  }

  std::unique_ptr<app::views::CountDownWindowHandle> open(const std::optional<platform::Dictionary>& record) {
    // The data source callback hands back a null pointer, so nodeListPopUp has no node to name and
    // shows its placeholder.
    app::countdown::CountDownWindowController::Services services{
        defaults_, center_, [] { return std::shared_ptr<nodes::DataSource>(); }, [] { return false; }};
    return std::make_unique<app::views::CountDownWindowHandle>(std::move(services), record);
  }

  // Reads the last record in the array; with no array or an empty one it answers an empty Value,
  // so callers need no check first.
  platform::Value savedRecord(std::string_view key) const {
    const auto records = defaults_.arrayForKey(app::kCountDownWindowPositionsKey).value_or(platform::Array{});
    return records.empty() ? platform::Value() : records.back()[key];
  }

  // Declaration order matters: the override refers to the clock and the defaults path is built
  // from the folder, so each must be constructed first and destroyed last.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::NotificationCenter center_;
};

TEST_F(CountDownWindowTest, ShowsTheCounterLargeAndColouredWithTheTypesAsTags) {
  auto handle = open(std::nullopt);
  app::views::CountDownWindow& window = handle->window();
  window.resize(800, 400);
  handle->showWindow();

  auto* types = window.findChild<QComboBox*>("timeCountTypePopUp");
  ASSERT_NE(types, nullptr);
  ASSERT_EQ(types->count(), 7);
  // The item data is not the list index: the entry at index 6 carries 7.
  EXPECT_EQ(types->itemData(6).toInt(), 7);
  EXPECT_EQ(window.findChild<QComboBox*>("nodeListPopUp")->currentText(), "<none>");

  window.setTimeCount({"00:00:09", TimeCountColour::Red});
  window.setClipNames("News", "Weather");
  auto* counter = window.findChild<QLabel*>("timeCountField");
  EXPECT_EQ(counter->text(), "00:00:09");
  const QColor red = counter->palette().color(QPalette::WindowText);
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(red.green(), 60);
  EXPECT_NEAR(red.alphaF(), 0.9, 0.01);
  EXPECT_EQ(window.findChild<QLabel*>("nextClipDisplayNameField")->text(), "Weather");

  // The largest size that fits, so the counter grows with the window.
  const int small = window.timeCountSize();
  EXPECT_GT(small, 50);
  window.resize(1400, 700);
  EXPECT_GT(window.timeCountSize(), small);
}

TEST_F(CountDownWindowTest, FullScreenAndMovesReachTheRecordAndTheOperatorsCloseRemovesIt) {
  auto handle = open(platform::Dictionary{{"UniqueID", platform::Value("w1")}});
  app::views::CountDownWindow& window = handle->window();
  handle->showWindow();
  handle->controller().toogleFullScreen();
  EXPECT_TRUE(window.isFullScreen());
  EXPECT_EQ(savedRecord("FullScreen"), platform::Value(true));
  handle->controller().toogleFullScreen();
  EXPECT_FALSE(window.isFullScreen());

  window.move(window.pos() + QPoint(37, 0));
  // Read straight after the move, while the record still holds the old x; the change is written
  // only once the settle delay has passed.
  const platform::Value xBefore = savedRecord("x");
  clock_.advance(app::views::kFrameSettleDelay);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return savedRecord("x") != xBefore; }, "the moved record"));
  EXPECT_EQ(savedRecord("x"), platform::Value(window.frameGeometry().x()));

  window.close();
  EXPECT_TRUE(defaults_.arrayForKey(app::kCountDownWindowPositionsKey).value_or(platform::Array{}).empty());
}

}  // namespace
