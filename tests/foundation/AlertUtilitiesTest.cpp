/*
 * Runs the alert helpers against a recording presenter and compares what it received with what was
 * asked for. The fixture installs the recorder; a test calls the static helpers, then reads back
 * the recorded alerts or errors. Answers travel the other way: a response queued on the recorder
 * becomes the helper's return value. The installed presenter and the main bundle are state shared
 * beyond one object, so a test that replaces the bundle also puts it back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "platform/application/Bundle.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/TemporaryDirectory.h"

namespace foundation {
namespace {

class AlertUtilitiesTest : public ::testing::Test {
 protected:
  // Must stay above installed_, which is initialised from it, since members are built in
  // declaration order. Holding its own pointer lets a test read the recorder after another
  // presenter has been set.
  std::shared_ptr<RecordingAlertPresenter> presenter_ = std::make_shared<RecordingAlertPresenter>();
  ScopedAlertPresenter installed_{presenter_};
};

TEST_F(AlertUtilitiesTest, EachStyleReachesThePresenterWithItsButtons) {
  struct Case {
    // The three helpers share one signature, so a plain function pointer lets one table drive them
    // all.
    ModalResponse (*run)(std::string_view, std::string_view, const std::vector<std::string>&);
    AlertStyle style;
  } cases[] = {
      {&CVNAlertUtilities::runWarningAlertPanelWithTitle, AlertStyle::Warning},
      {&CVNAlertUtilities::runInformationalAlertPanelWithTitle, AlertStyle::Informational},
      {&CVNAlertUtilities::runCriticalAlertPanelWithTitle, AlertStyle::Critical},
  };
  for (const Case& c : cases) c.run("Node Connection Error !", "Node is gone.", {"Retry", "Cancel"});
  // ASSERT rather than EXPECT, because the loop below indexes three entries and would read past
  // the end of a shorter list.
  ASSERT_EQ(presenter_->alerts().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(presenter_->alerts()[i], (AlertRequest{cases[i].style, "Node Connection Error !", "Node is gone.",
                                                     {"Retry", "Cancel"}}));
  }
}

TEST_F(AlertUtilitiesTest, AnswersTheButtonPressedAndGivesOneDefaultButton) {
  // The queued response serves one alert: the Critical call gets the second button, and the
  // Warning call after it falls back to the first.
  presenter_->queueResponse(kAlertSecondButtonReturn);
  EXPECT_EQ(CVNAlertUtilities::runAlertPanelWithStyle(AlertStyle::Critical, "T", "M", {"A", "B"}),
            kAlertSecondButtonReturn);
  EXPECT_EQ(CVNAlertUtilities::runAlertPanelWithStyle(AlertStyle::Warning, "T", "M"), kAlertFirstButtonReturn);
  EXPECT_EQ(presenter_->alerts().back().buttonTitles, (std::vector<std::string>{"OK"}));
}

TEST_F(AlertUtilitiesTest, WithoutPresenterAlertsAndErrorsAreLoggedAndTheFirstButtonAnswers) {
  // Takes the place of the fixture's recorder, which is why its alert list must still be empty at
  // the end.
  setAlertPresenter(nullptr);
  testing_support::CapturedDiagnostics diagnostics;
  EXPECT_EQ(CVNAlertUtilities::runCriticalAlertPanelWithTitle("Authentication Error !", "Wrong password.", {"Retry"}),
            kAlertFirstButtonReturn);
  CVNAlertUtilities::presentError(platform::Error("d", 3, "Disk full"));
  const auto messages = diagnostics.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("Authentication Error !"), std::string::npos);
  EXPECT_NE(messages[0].find("Retry"), std::string::npos);
  EXPECT_NE(messages[1].find("Disk full"), std::string::npos);
  EXPECT_TRUE(presenter_->alerts().empty());
}

TEST_F(AlertUtilitiesTest, ErrorsCarryTheApplicationDomainAndOnlyTheTextsGiven) {
  testing_support::TemporaryDirectory folder;
  std::ofstream(folder / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.dirarovazovo.test</string></dict></plist>
)";
  platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(folder.path()));
  // The main bundle is process-wide, so it is reset when the test's scope ends. Being declared
  // after folder, this object is destroyed first, and the bundle stops pointing there before the
  // folder object goes.
  struct RestoreBundle {
    ~RestoreBundle() { platform::Bundle::setMainForTesting(nullptr); }
  } restoreBundle;
  const std::string domain = CVNAlertUtilities::applicationErrorDomain();
  EXPECT_EQ(domain, "com.dirarovazovo.test.ErrorDomain");

  const platform::Error both = CVNAlertUtilities::errorWithCode(-7, "Could not save.", "The disk is full.");
  EXPECT_EQ(both.domain, domain);
  EXPECT_EQ(both.code, -7);
  EXPECT_EQ(both.localizedDescription, "Could not save.");
  // The reason travels in userInfo while the description has its own field; the checks below
  // confirm that giving one text does not fill in the other.
  EXPECT_EQ(both.userInfo, (platform::Dictionary{{kLocalizedFailureReasonKey, platform::Value("The disk is full.")}}));

  const platform::Error description = CVNAlertUtilities::errorWithCodeLocalizedErrorDescription(1, "Only this.");
  EXPECT_EQ(description.localizedDescription, "Only this.");
  EXPECT_TRUE(description.userInfo.empty());

  const platform::Error reason = CVNAlertUtilities::errorWithCodeLocalizedFailureReason(2, "Because.");
  EXPECT_EQ(reason.localizedDescription, "");
  EXPECT_EQ(reason.userInfo.at(kLocalizedFailureReasonKey), platform::Value("Because."));

  CVNAlertUtilities::presentError(both);
  EXPECT_EQ(presenter_->errors(), (std::vector<platform::Error>{both}));
}

}  // namespace
}  // namespace foundation
