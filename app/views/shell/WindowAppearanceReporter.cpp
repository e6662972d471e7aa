/*
 * Sees the events of the GUI thread's objects through an application-wide filter that lasts as
 * long as the reporter, and passes on a window's class name before the window handles its own show
 * event.
 */
#include "app/views/shell/WindowAppearanceReporter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "platform/application/ViewControllerAppearance.h"

namespace app::views {

WindowAppearanceReporter::WindowAppearanceReporter(QObject* parent) : QObject(parent) {
  // The application object must exist by now, as the pointer is used unchecked.
  QCoreApplication::instance()->installEventFilter(this);
}

WindowAppearanceReporter::~WindowAppearanceReporter() {
  // instance() is null once the application has been destroyed, and there is then no filter to
  // remove.
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool WindowAppearanceReporter::eventFilter(QObject* watched, QEvent* event) {
  // Spontaneous shows are the window system's (un-minimising), not the application showing a window.
  if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
    const auto* widget = static_cast<QWidget*>(watched);
    const Qt::WindowType type = widget->windowType();
    if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog)) {
      platform::reportViewControllerWillAppear(widget->metaObject()->className());
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app::views
