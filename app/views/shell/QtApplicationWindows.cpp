/*
 * Keeps the About panel and the export progress panel, each made on first use and then reused, and
 * opens web pages through a child process. Both progress setters work on the same dialog and
 * switch it between a percentage and a busy bar. openURL() returns without waiting; the outcome
 * arrives later through the process's signals.
 */
#include "app/views/shell/QtApplicationWindows.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QProcess>
#include <QProgressDialog>

#include "app/views/shell/AboutPanel.h"

namespace app::views {

QtApplicationWindows::QtApplicationWindows(QString applicationName) : applicationName_(std::move(applicationName)) {}

// Defined here because the header only declares the panel types, and unique_ptr needs them
// complete to delete them.
QtApplicationWindows::~QtApplicationWindows() = default;

void QtApplicationWindows::showAboutPanel(const std::string& versionText) {
  if (!aboutPanel_) aboutPanel_ = std::make_unique<AboutPanel>(applicationName_);
  aboutPanel_->setVersionText(QString::fromStdString(versionText));
  aboutPanel_->showCentred();
}

QProgressDialog& QtApplicationWindows::exportProgress() {
  if (!exportProgress_) {
    // The null button text leaves the dialog without a cancel button. Auto close and auto reset
    // are off, so it stays up when the value reaches 100.
    exportProgress_ = std::make_unique<QProgressDialog>(QObject::tr("Exporting the clip database..."), QString(), 0, 100);
    exportProgress_->setWindowTitle(applicationName_);
    exportProgress_->setMinimumDuration(0);
    exportProgress_->setAutoClose(false);
    exportProgress_->setAutoReset(false);
  }
  return *exportProgress_;
}

void QtApplicationWindows::setExportProgress(double percent) {
  QProgressDialog& panel = exportProgress();
  // Restores the range after an indeterminate phase, which leaves it at 0 to 0 and the bar busy.
  // The value is clamped and cut to a whole number: 42.9 shows 42, 150 shows 100.
  panel.setRange(0, 100);
  panel.setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
  panel.show();
}

void QtApplicationWindows::setExportProgressIndeterminate() {
  QProgressDialog& panel = exportProgress();
  panel.setRange(0, 0);  // a busy bar that animates
  panel.show();
}

void QtApplicationWindows::stopImportProgress(bool /*endModalSession*/) {}

void QtApplicationWindows::openURL(const std::string& url, std::function<void()> failed) {
  auto* opener = new QProcess(qApp);
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({QString::fromStdString(url)});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  // Told once: a start failure also ends in finished() on some paths.
  auto told = std::make_shared<bool>(false);
  auto tell = [failed = std::move(failed), told] {
    if (*told || !failed) return;
    *told = true;
    failed();
  };
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, tell](QProcess::ProcessError error) {
    // Other errors are left to finished(), which a crash also reaches, with an exit status that is
    // not NormalExit.
    if (error != QProcess::FailedToStart) return;
    tell();
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::finished, opener, [opener, tell](int exitCode, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || exitCode != 0) tell();
    opener->deleteLater();
  });
  opener->start();
}

}  // namespace app::views
