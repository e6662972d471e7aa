/*
 * Keeps a widget showing the newest frame of an offscreen view. A timer polls the view and stores
 * each new frame as an image; painting draws that stored image and never calls the view.
 */
#include "engine/views/TransitionPreviewWidget.h"

#include <QPainter>
#include <QResizeEvent>

namespace engine::views {

TransitionPreviewWidget::TransitionPreviewWidget(std::unique_ptr<CVNMetalShaderView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), timer_(this) {
  // Whole milliseconds: 1000 / 16 allows up to 62.5 ticks a second, just above 60 Hz.
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (refresh()) update();
  });
  timer_.start();
}

bool TransitionPreviewWidget::refresh() {
  // A hidden widget gets its resize event only when shown.
  if (view_->viewWidth() != width() || view_->viewHeight() != height()) view_->setViewSize(width(), height());
  if (!view_->needsDisplay()) return false;
  // An image built on outside bytes borrows them, so the deep copy below is what lets frame_
  // outlive this frame.
  const auto frame = view_->drawFrame();
  if (!frame) return false;
  // BGRA bytes are what a 32-bit ARGB image holds on a little-endian machine.
  frame_ = QImage(frame->data(), view_->viewWidth(), view_->viewHeight(), view_->viewWidth() * 4,
                  QImage::Format_ARGB32)
               .copy();
  return true;
}

void TransitionPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!frame_.isNull()) painter.drawImage(0, 0, frame_);
}

void TransitionPreviewWidget::resizeEvent(QResizeEvent* event) {
  if (view_->viewWidth() != event->size().width() || view_->viewHeight() != event->size().height())
    view_->setViewSize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

}  // namespace engine::views
