#include "app/views/common/ScreenFit.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace app::views {
namespace {

qint64 overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isValid() ? qint64(common.width()) * common.height() : 0;
}

// Fits at each show, before the window is mapped.
class ScreenFitFilter final : public QObject {
 public:
  explicit ScreenFitFilter(QWidget& window) : QObject(&window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show) fit();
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
    if (const qint64 shared = overlap(frame, candidate); shared > best) {
      best = shared;
      area = candidate;
    }
  }
  if (area.isEmpty()) return frame;
  QRect fitted(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
  if (best == 0) fitted.moveCenter(area.center());
  if (fitted.right() > area.right()) fitted.moveRight(area.right());
  if (fitted.bottom() > area.bottom()) fitted.moveBottom(area.bottom());
  if (fitted.left() < area.left()) fitted.moveLeft(area.left());
  if (fitted.top() < area.top()) fitted.moveTop(area.top());
  return fitted;
}

void keepOnScreen(QWidget& window) { window.installEventFilter(new ScreenFitFilter(window)); }

void placeAsFirstWindow(QWidget& window, app::shell::FirstWindow which) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const QRect area = primary->availableGeometry();
  const foundation::Rect place = app::shell::firstWindowFrame(
      which, {{double(area.x()), double(area.y())}, {double(area.width()), double(area.height())}},
      {double(window.width()), double(window.height())});
  window.resize(qRound(place.size.width), qRound(place.size.height));
  // move() places the window with its title bar, as the place is given.
  window.move(qRound(place.origin.x), qRound(place.origin.y));
}

}  // namespace app::views
