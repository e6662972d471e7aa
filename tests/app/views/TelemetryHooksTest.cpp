// The window layer's reports for telemetry: Qt's application state becomes the
// two activity notifications (and the hidden state), and each window or
// dialog about to be shown is reported by class name, pop-ups and child
// widgets not.

#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>
#include <QMenu>

#include <string>
#include <vector>

#include "app/views/shell/ApplicationActivityNotifier.h"
#include "app/views/shell/WindowAppearanceReporter.h"
#include "platform/application/ApplicationActivity.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/ViewControllerAppearance.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "tests/app/views/QtTestApplication.h"

namespace app::views {
namespace {

TEST(ApplicationActivityNotifierTest, StateChangesPostTheActivityNotificationsAndTheHiddenState) {
  testing_support::qtTestApplication();
  // Marks this thread as the main one, on which the telemetry's state is read below.
  platform::RunLoop::main().attachCurrentThread();
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The tokens are held for the whole test, and the vector the observers write to is declared
  // before them, so it outlives them.
  platform::ObserverToken resign = center.addObserver(
      platform::kApplicationDidResignActiveNotification, nullptr,
      [&](const platform::Notification&) { posted.push_back("resign"); });
  platform::ObserverToken activate = center.addObserver(
      platform::kApplicationWillBecomeActiveNotification, nullptr,
      [&](const platform::Notification&) { posted.push_back("activate"); });

  ApplicationActivityNotifier notifier;
  // Puts the notifier into a known active state; anything posted on the way there is cleared.
  notifier.applicationStateChanged(Qt::ApplicationActive);
  posted.clear();
  struct Step {
    Qt::ApplicationState state;
    std::vector<std::string> posted;
    int applicationState;  // as the telemetry reads it on the main thread
  };
  // The steps build on each other. Repeating Active posts nothing, and Hidden after Inactive posts
  // nothing because the application has already resigned. Suspended comes straight from Active, so
  // it does post. Inactive still reads as 0, while Hidden and Suspended read as 2.
  const Step steps[] = {
      {Qt::ApplicationActive, {}, 0},
      {Qt::ApplicationInactive, {"resign"}, 0},
      {Qt::ApplicationHidden, {}, 2},
      {Qt::ApplicationActive, {"activate"}, 0},
      {Qt::ApplicationSuspended, {"resign"}, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.state));
    notifier.applicationStateChanged(step.state);
    EXPECT_EQ(posted, step.posted);
    EXPECT_EQ(telemetry::core::DRTLUtility::applicationState(), step.applicationState);
    posted.clear();
  }
}

TEST(WindowAppearanceReporterTest, WindowsAndDialogsAreReportedEachTimeTheyAreShown) {
  testing_support::qtTestApplication();
  std::vector<std::string> reported;
  // The handler is global and refers to a local vector, so it must be reset before the test
  // returns.
  platform::setViewControllerAppearanceHandler([&](const std::string& className) { reported.push_back(className); });
  {
    // The inner scope ends the reporter's life, so the window shown afterwards can prove that
    // reporting stops with it.
    WindowAppearanceReporter reporter;
    QMainWindow window;
    auto* child = new QWidget(&window);
    window.show();
    window.hide();
    window.show();
    // Hiding and showing the child again gives it a show of its own while its window is visible,
    // which must not be reported.
    child->hide();
    child->show();
    QDialog dialog;
    dialog.show();
    QMenu menu;
    menu.popup(QPoint(0, 0));
    menu.hide();
    // The main window appears twice because it was shown twice; the child and the menu add
    // nothing.
    EXPECT_EQ(reported, (std::vector<std::string>{"QMainWindow", "QMainWindow", "QDialog"}));
  }
  reported.clear();
  QMainWindow later;
  later.show();  // the reporter is gone
  EXPECT_TRUE(reported.empty());
  platform::setViewControllerAppearanceHandler(nullptr);
}

}  // namespace
}  // namespace app::views
