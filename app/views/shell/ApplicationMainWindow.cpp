/*
 * Builds the start window around a hint label and the menus, populated without an owner, so their
 * document items and Close are off.
 */
#include "app/views/shell/ApplicationMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

#include "app/shell/ApplicationDelegate.h"
#include "app/views/common/ScreenFit.h"
#include "app/views/shell/ApplicationMenus.h"

namespace app::views {

ApplicationMainWindow::ApplicationMainWindow(ApplicationDelegate& delegate, QWidget* parent)
    : QMainWindow(parent), delegate_(delegate) {
  setWindowTitle(QApplication::applicationDisplayName());
  auto* hint = new QLabel(tr("Create a playlist with File > New Playlist, or open one with File > Open Playlist."), this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setMargin(24);
  setCentralWidget(hint);
  ApplicationMenus::populate(*menuBar(), delegate);
  keepOnScreen(*this);
}

void ApplicationMainWindow::followOpenDocuments() {
  // Works from the current document list, so it has to be called again after a document opens or
  // closes.
  setVisible(delegate_.documentController().documents().empty());
}

void ApplicationMainWindow::closeEvent(QCloseEvent* event) {
  // Closing the start window quits, once the event is over.
  event->ignore();
  ApplicationDelegate* delegate = &delegate_;
  // With this as the timer's context, the call is dropped if the window is destroyed first. The
  // window stays open if the quit is cancelled, since the close event was ignored.
  QTimer::singleShot(0, this, [delegate] { ApplicationMenus::quit(*delegate, QuitRequest::StartWindowClosed); });
}

}  // namespace app::views
