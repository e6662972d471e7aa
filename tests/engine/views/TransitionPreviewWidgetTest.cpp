// The transition preview's window paints what the view draws.
#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "engine/views/TransitionPreviewWidget.h"
#include "tests/common/gpu/GpuTestDevice.h"

namespace engine::views {
namespace {

TEST(TransitionPreviewWidgetTest, PaintsTheViewsFrameAtItsSize) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  int argc = 0;
  QApplication application(argc, nullptr);
  TransitionPreviewWidget widget(std::make_unique<CVNMetalShaderView>(device, VZ_ENGINE_RESOURCES, 10, 10));
  widget.resize(160, 90);
  widget.view().setCutOff(0.0);  // picture A: blue, a white square on the left
  ASSERT_TRUE(widget.refresh());
  const QImage painted = widget.grab().toImage();
  ASSERT_EQ(painted.size(), QSize(160, 90));
  const QColor background = painted.pixelColor(150, 80), square = painted.pixelColor(40, 45);
  EXPECT_GT(background.blue(), 200);
  EXPECT_LT(background.red(), 80);
  EXPECT_EQ(square, QColor(Qt::white));
  EXPECT_FALSE(widget.refresh()) << "nothing new to draw";
}

}  // namespace
}  // namespace engine::views
