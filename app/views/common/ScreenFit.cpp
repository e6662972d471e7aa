/*
 * Works out where top-level windows open and corrects frames that fall outside the screens.
 * setWindowKind() stores a kind and a running number as dynamic properties on the window;
 * placeWithoutSavedFrame() reads them back, from this window and the others shown, to choose
 * between a first place and a cascade, so the kind must be set before it runs. Separately,
 * keepOnScreen() installs an event filter that passes the window's geometry through
 * frameOnScreen() at each show.
 */
#include "app/views/common/ScreenFit.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace app::views {
namespace {

// Which of the application's windows a window is, and when it was made.
constexpr const char* kWindowKindProperty = "vzWindowKind";
constexpr const char* kOpenedOrderProperty = "vzWindowOpenedOrder";

foundation::Rect geometryRect(const QRect& r) {
  return {{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}};
}

foundation::Size sizeOf(const QSize& size) { return {double(size.width()), double(size.height())}; }

// The shown windows of `kind` but `except`.
std::vector<const QWidget*> shownWindows(app::shell::FirstWindow kind, const QWidget* except) {
  std::vector<const QWidget*> shown;
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    if (window != except && window->isVisible() && window->property(kWindowKindProperty).toInt() == int(kind)) {
      shown.push_back(window);
    }
  }
  return shown;
}

// Of the shown windows of `kind` but `except`, the one made last; none when none is shown.
const QWidget* lastShown(app::shell::FirstWindow kind, const QWidget* except) {
  const std::vector<const QWidget*> shown = shownWindows(kind, except);
  const auto last = std::max_element(shown.begin(), shown.end(), [](const QWidget* a, const QWidget* b) {
    return a->property(kOpenedOrderProperty).toInt() < b->property(kOpenedOrderProperty).toInt();
  });
  return last == shown.end() ? nullptr : *last;
}

qint64 overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  // Rectangles that do not meet intersect to an invalid one and count as 0. The 64-bit product
  // keeps large areas from overflowing int.
  return common.isValid() ? qint64(common.width()) * common.height() : 0;
}

// Fits at each show, before the window is mapped.
class ScreenFitFilter final : public QObject {
 public:
  // The window is the filter's QObject parent and deletes it, so the filter needs no other owner.
  explicit ScreenFitFilter(QWidget& window) : QObject(&window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show) fit();
    // False lets the window handle the event as usual.
    return false;
  }

 private:
  void fit() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    const QRect frame = window_.geometry();
    const QRect fitted = frameOnScreen(frame, areas, primary->availableGeometry());
    if (fitted != frame) window_.setGeometry(fitted);
  }

  QWidget& window_;
};

}  // namespace

QRect frameOnScreen(const QRect& frame, const QList<QRect>& availableAreas, const QRect& primaryArea) {
  QRect area = primaryArea;
  qint64 best = 0;
  for (const QRect& candidate : availableAreas) {
    // Only a strictly larger overlap replaces the choice, so equal overlaps keep the earlier area
    // and no overlap leaves the primary one.
    if (const qint64 shared = overlap(frame, candidate); shared > best) {
      best = shared;
      area = candidate;
    }
  }
  if (area.isEmpty()) return frame;
  // Shrinking comes first: once the frame is no larger than the area, the left and top clamps
  // cannot push its right or bottom edge out again. With an area of 1920 by 1080 at 0,0, a 400 by
  // 300 frame at 1800,100 has its right edge at 2199; moving that to 1919 puts the left edge at
  // 1520.
  QRect fitted(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
  if (best == 0) fitted.moveCenter(area.center());
  if (fitted.right() > area.right()) fitted.moveRight(area.right());
  if (fitted.bottom() > area.bottom()) fitted.moveBottom(area.bottom());
  if (fitted.left() < area.left()) fitted.moveLeft(area.left());
  if (fitted.top() < area.top()) fitted.moveTop(area.top());
  return fitted;
}

void keepOnScreen(QWidget& window) { window.installEventFilter(new ScreenFitFilter(window)); }

void setWindowKind(QWidget& window, app::shell::FirstWindow kind) {
  // One counter serves every kind, and the number is given when the kind is set, not when the
  // window is shown.
  static int opened = 0;
  window.setProperty(kWindowKindProperty, static_cast<int>(kind));
  window.setProperty(kOpenedOrderProperty, ++opened);
}

void placeWithoutSavedFrame(QWidget& window) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const auto which = static_cast<app::shell::FirstWindow>(window.property(kWindowKindProperty).toInt());
  const foundation::Rect area = geometryRect(primary->availableGeometry());
  const QWidget* last = which == app::shell::FirstWindow::PlaylistWindow
                            ? lastShown(app::shell::FirstWindow::PlaylistWindow, &window)
                            : nullptr;
  if (!last) {
    const foundation::Rect place = app::shell::firstWindowFrame(which, area, sizeOf(window.size()));
    window.resize(qRound(place.size.width), qRound(place.size.height));
    // move() places the window with its title bar, as the place is given.
    window.move(qRound(place.origin.x), qRound(place.origin.y));
    return;
  }
  // The title bar and borders the desktop drew round the last one.
  const QSize decoration = last->frameGeometry().size() - last->geometry().size();
  app::shell::OpenWindows open;
  open.lastPlaylistWindow = geometryRect(last->frameGeometry());
  for (const QWidget* shown : shownWindows(app::shell::FirstWindow::PlaylistWindow, &window)) {
    open.playlistWindowOrigins.push_back(geometryRect(shown->frameGeometry()).origin);
  }
  if (const QWidget* browser = lastShown(app::shell::FirstWindow::MediaBrowser, &window)) {
    open.mediaBrowser = geometryRect(browser->frameGeometry());
  }
  const foundation::Rect place =
      app::shell::cascadedPlaylistWindowFrame(area, sizeOf(window.size() + decoration), open);
  // The place covers the title bar and borders, while resize() takes a size without them. With a
  // decoration of 8 by 38, a 640 by 480 window is passed on as 648 by 518, and a place of that
  // size gives 640 by 480 back.
  window.resize(qRound(place.size.width) - decoration.width(), qRound(place.size.height) - decoration.height());
  window.move(qRound(place.origin.x), qRound(place.origin.y));
}

}  // namespace app::views
