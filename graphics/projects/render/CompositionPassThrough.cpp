// A field that is the main player's picture alone goes out as that picture:
// drawing it would give it back within a code, at the cost of two full-frame
// passes on the GPU.
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"

namespace graphics::projects::render {

namespace {

bool untransformed(const items::CVNCGItem& item) {
  return item.opacity() == 1.0f && item.rotationX() == 0 && item.rotationY() == 0 && item.rotationZ() == 0 &&
         item.scalingX() == 1 && item.scalingY() == 1 && item.scalingZ() == 1 && !item.maskOfItem();
}

}  // namespace

std::shared_ptr<platform::media::PixelBuffer> CVNCGCompositionRenderer::mainPictureAloneOnOutput() const {
  const auto& main = queuePlayerItem_;
  if (!main || !outputDisplayMode_ || main->shouldRenderTransitionUsingMetalShader()) return nullptr;
  const auto layers = main->subItemsToRender();
  // One clip, no transition: the current layer alone, over the whole item, the item over the whole output.
  if (layers.size() != 1 || layers.front() != main->currentLayerItem()) return nullptr;
  const auto& layer = *layers.front();
  const auto& mode = *outputDisplayMode_;
  const foundation::Rect outputFrame{{0, 0}, {double(mode.displayWidth()), double(mode.height())}};
  // A layer moved by a line (a clip of the other field order) is drawn, not sent.
  const foundation::Size size = outputFrame.size;
  if (!untransformed(*main) || !untransformed(layer) || main->frame() != outputFrame ||
      layer.frame() != foundation::Rect{{-size.width / 2, -size.height / 2}, size})
    return nullptr;
  const auto& picture = main->currentLayerPicture();
  if (!layer.renderer().texture() || !picture || layer.renderer().texturePixelFormat() != outputPixelFormat_ ||
      picture->pixelFormatType() != outputPixelFormat_ || picture->width() != std::size_t(mode.width()) ||
      picture->height() != std::size_t(mode.height()))
    return nullptr;
  return picture;
}

}  // namespace graphics::projects::render
