// Textures the editor's thumbnails are drawn into, kept per size and format.
#include <cstdio>

#include "foundation/log/CVNLogController.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/gpu/Texture.h"

namespace graphics::projects::render {

std::shared_ptr<platform::gpu::Texture> CVNCGCompositionRenderer::previewTextureWithSize(
    foundation::Size size, platform::gpu::PixelFormat pixelFormat) {
  char key[96];
  std::snprintf(key, sizeof key, "{%g, %g} %zu", size.width, size.height, static_cast<std::size_t>(pixelFormat));
  if (const auto found = sizeToPreviewTextureDict_.find(key); found != sizeToPreviewTextureDict_.end())
    return found->second;
  const auto width = static_cast<std::size_t>(size.width > 0 ? size.width : 0);
  const auto height = static_cast<std::size_t>(size.height > 0 ? size.height : 0);
  if (width == 0 || height == 0 || !device_) {
    foundation::CVNLogController::sharedLogController().logMessageWithLevel(
        0, false, std::string("GRV: Error: Invalid Size for Preview Buffer"));
    return nullptr;
  }
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = pixelFormat;
  descriptor.width = width;
  descriptor.height = height;
  descriptor.usage = platform::gpu::kTextureUsageShaderRead | platform::gpu::kTextureUsageShaderWrite |
                     platform::gpu::kTextureUsageRenderTarget;
  auto texture = device_->newTexture(descriptor);
  if (!texture) {
    foundation::CVNLogController::sharedLogController().logMessageWithLevel(
        0, false, "GRV: Error: Preview texture: " + texture.error().localizedDescription);
    return nullptr;
  }
  sizeToPreviewTextureDict_.emplace(key, *texture);
  return *texture;
}

}  // namespace graphics::projects::render
