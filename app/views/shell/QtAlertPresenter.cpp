/*
 * Shows alerts and errors as modal message boxes and turns the clicked button into a response
 * code. Both entry points first turn away calls from other threads, then calls made after a quit
 * was agreed, and report each to the diagnostics. Only then do they build a box and block in its
 * event loop. An error that arrives before any event loop runs is posted to the loop and comes
 * back through CVNAlertUtilities.
 */
#include "app/views/shell/QtAlertPresenter.h"

#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "app/shell/AlertButtonLayout.h"
#include "app/views/shell/TerminationSignalQuitter.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "platform/Diagnostics.h"

namespace app::views {
namespace {

// The instance is tested first because qApp is null before the application object exists; such a
// call counts as off the GUI thread.
bool onGuiThread() { return QCoreApplication::instance() && QThread::currentThread() == qApp->thread(); }

QMessageBox::Icon iconForStyle(foundation::AlertStyle style) {
  switch (style) {
    case foundation::AlertStyle::Critical:
      return QMessageBox::Critical;
    case foundation::AlertStyle::Informational:
      return QMessageBox::Information;
    case foundation::AlertStyle::Warning:
      // Warning leaves the switch to share the final return, which also serves a value outside the
      // enumeration.
      break;
  }
  return QMessageBox::Warning;
}

}  // namespace

foundation::ModalResponse QtAlertPresenter::runAlert(const foundation::AlertRequest& request) {
  if (!onGuiThread()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "QtAlertPresenter: alert \"" + request.title + "\" requested off the main thread");
    return foundation::kAlertFirstButtonReturn;
  }
  std::vector<std::string> titles = request.buttonTitles;
  // A request without titles gets one default button, so the layout and the button list below have
  // at least one entry to index.
  if (titles.empty()) titles.push_back(foundation::kDefaultAlertButtonTitle);
  const AlertButtonLayout layout = alertButtonLayout(titles);
  if (TerminationSignalQuitter::quitRequested()) {
    // Quitting: nobody is there to answer; the safe button.
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                               "QtAlertPresenter: alert \"" + request.title + "\" not shown while quitting");
    return foundation::kAlertFirstButtonReturn + static_cast<foundation::ModalResponse>(layout.escapeButton.value_or(0));
  }

  QMessageBox box(iconForStyle(request.style), QApplication::applicationDisplayName(),
                  QString::fromStdString(request.title));
  box.setInformativeText(QString::fromStdString(request.message));
  std::vector<QPushButton*> buttons;
  // Buttons are added in title order, so an index in the layout is also an index in this list.
  for (const std::string& title : titles) buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
  box.setDefaultButton(buttons[layout.defaultButton]);
  // With several action buttons and no escape button, Qt ignores Escape and the close box, so the
  // operator has to choose.
  if (layout.escapeButton) box.setEscapeButton(buttons[*layout.escapeButton]);
  box.exec();

  // The response is the button's index added to the first code: a click on the third title gives
  // kAlertFirstButtonReturn + 2.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return foundation::kAlertFirstButtonReturn + static_cast<foundation::ModalResponse>(i);
  }
  // Closed without a button (window closed by the system): the safe answer.
  return foundation::kAlertFirstButtonReturn + static_cast<foundation::ModalResponse>(layout.escapeButton.value_or(0));
}

void QtAlertPresenter::presentError(const platform::Error& error) {
  if (!onGuiThread()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "QtAlertPresenter: error \"" + error.describe() + "\" presented off the main thread");
    return;
  }
  if (TerminationSignalQuitter::quitRequested()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                               "QtAlertPresenter: error \"" + error.describe() + "\" not shown while quitting");
    return;
  }
  // loopLevel() may only be asked of the current thread, which the check above has shown to be the
  // GUI thread. The posted call holds a copy of the error and not this presenter, and the quit
  // check runs again when it arrives.
  if (QThread::currentThread()->loopLevel() == 0) {
    // Before the event loop runs, a modal box would run a loop of its own
    // that a termination signal cannot end: it waits for the loop instead.
    QTimer::singleShot(0, qApp, [error] { foundation::CVNAlertUtilities::presentError(error); });
    return;
  }
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QString::fromStdString(error.localizedDescription.empty() ? std::string(kErrorAlertTitle)
                                                                            : error.localizedDescription));
  auto reason = error.userInfo.find(foundation::kLocalizedFailureReasonKey);
  // The failure reason is optional and is shown only if it is a string.
  if (reason != error.userInfo.end() && reason->second.isString()) {
    box.setInformativeText(QString::fromStdString(*reason->second.string()));
  }
  box.exec();
}

}  // namespace app::views
