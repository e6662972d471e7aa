// The external mixer pane's Qt view on the offscreen platform with stand-in
// switcher states: the controls it draws and the defaults its controls set.
// With VZ_SHOW_PANE_SECONDS set, the pane also stays on screen that long
// (for looking at it under a real X server).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include "control/views/ExternalMixerPreferencesViewController.h"
#include "tests/app/views/QtTestApplication.h"
#include "tests/common/TemporaryDirectory.h"

namespace control {
namespace {

// The observables take the place of real switchers: a test changes one with set and checks how the
// pane reacts.
class ExternalMixerPreferencesViewControllerTest : public ::testing::Test {
 protected:
  ExternalMixerPreferencesViewControllerTest() {
    // Qt needs its application object before the first widget is created.
    testing_support::qtTestApplication();
    // "Bars" is the one input whose port type is not external, there to be filtered out of the
    // menus.
    atemInputs_.set({ATEMInput("Camera 1", atem::kPortTypeExternal, 1), ATEMInput("Bars", atem::fourCharCode("blck"), 1000),
                     ATEMInput("Clips", atem::kPortTypeExternal, 2)});
    // The defaults are filled before the controller is built, so the first drawing already finds
    // them. Source B "2" is the identifier of "Clips"; source A is left unset.
    defaults_.setObject(platform::Value(true), kExternalMixerPaneTriggerKey);
    defaults_.setObject(platform::Value("ATEM"), kExternalMixerPaneBrandKey);
    defaults_.setObject(platform::Value("2"), kExternalMixerPaneSourceBKey);
    controller_ = std::make_unique<ExternalMixerPreferencesViewController>(
        defaults_, ExternalMixerSwitchers{atemConnected_, atemConnecting_, atemInputs_, triCasterConnected_,
                                          triCasterConnecting_, atemError_, triCasterError_});
    // A child widget reports isVisible only when its window is shown, so the visibility checks
    // depend on this.
    controller_->view()->show();
  }
  template <typename Widget>
  Widget* child(const char* name) {
    // Looks up by object name and type and gives null if either does not match, so tests assert
    // the pointers before use.
    return controller_->view()->findChild<Widget*>(name);
  }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::Observable<bool> atemConnected_{true};
  platform::Observable<bool> atemConnecting_{false};
  platform::Observable<std::vector<ATEMInput>> atemInputs_;
  platform::Observable<bool> triCasterConnected_{false};
  platform::Observable<bool> triCasterConnecting_{true};
  platform::Observable<std::string> atemError_;
  platform::Observable<std::string> triCasterError_;
  // Declared last and so destroyed first, while the defaults and observables it was built with
  // still exist.
  std::unique_ptr<ExternalMixerPreferencesViewController> controller_;
};

TEST_F(ExternalMixerPreferencesViewControllerTest, TheViewShowsTheSwitcherAndItsExternalInputs) {
  auto* status = child<QLabel>("connectionStatusImageView");
  auto* progress = child<QProgressBar>("connectionProgressIndicator");
  auto* inputA = child<QComboBox>("inputAPopUpButton");
  auto* inputB = child<QComboBox>("inputBPopUpButton");
  ASSERT_TRUE(status && progress && inputA && inputB);
  EXPECT_EQ(status->property("imageName").toString(), "Green");
  EXPECT_TRUE(status->isVisible());
  EXPECT_FALSE(progress->isVisible());
  // Two of the three inputs remain, which puts "Clips" at index 1.
  ASSERT_EQ(inputA->count(), 2);
  EXPECT_EQ(inputA->itemText(1), "Clips");
  EXPECT_EQ(inputA->itemData(1).toString(), "2");
  EXPECT_EQ(inputB->currentText(), "Clips");  // the default's choice
  // Without a default for source A nothing is selected, rather than the first entry.
  EXPECT_EQ(inputA->currentIndex(), -1);

  // An unset variable reads as 0 and skips the loop.
  if (const int seconds = qEnvironmentVariableIntValue("VZ_SHOW_PANE_SECONDS")) {
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  // The brand menu sets the default; the pane follows it.
  auto* brand = child<QComboBox>("brandPopUpButton");
  // Setting the index from code does not emit textActivated, which Qt reserves for the user's
  // choice, so the test emits it by hand.
  brand->setCurrentIndex(1);
  emit brand->textActivated(brand->currentText());
  EXPECT_EQ(defaults_.stringForKey(kExternalMixerPaneBrandKey), std::optional<std::string>("TriCaster"));
  // The TriCaster state is connecting but not connected, so the menus empty and the progress bar
  // replaces the status image.
  EXPECT_EQ(inputA->count(), 0);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_FALSE(status->isVisible());
  auto* failure = child<QLabel>("connectionStatusTextField");
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->text().isEmpty());
  // The label follows within the set call; no event loop runs in between.
  triCasterError_.set("Connection refused");
  EXPECT_TRUE(failure->text().contains("TriCaster switcher at") && failure->text().contains("Connection refused"));

  // The TriCaster is still marked as connecting, yet switching the mixer off hides both
  // indicators.
  child<QCheckBox>("useExternalMixerCheckBox")->setChecked(false);
  EXPECT_FALSE(defaults_.boolForKey(kExternalMixerPaneTriggerKey));
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(status->isVisible());
}

}  // namespace
}  // namespace control
