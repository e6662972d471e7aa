#pragma once
// The transition preview's window: paints the frames CVNMetalShaderView draws
// offscreen, redrawing on a 60 Hz timer while the view animates or asked for
// a redraw, and resizing the view with the widget. Main thread.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "engine/graphicsservices/CVNMetalShaderView.h"

namespace engine::views {

class TransitionPreviewWidget final : public QWidget {
  Q_OBJECT

 public:
  TransitionPreviewWidget(std::unique_ptr<CVNMetalShaderView> view, QWidget* parent = nullptr);

  CVNMetalShaderView& view() { return *view_; }
  // Draws a frame now when one is due; true when the picture changed.
  bool refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<CVNMetalShaderView> view_;
  QTimer timer_;
  QImage frame_;
};

}  // namespace engine::views
