#include "platform/gpu/TextureCache.h"

#include "platform/gpu/Device.h"

namespace platform::gpu {

Result<std::shared_ptr<Texture>> TextureCache::textureFromPicture(std::shared_ptr<media::PixelBuffer> picture,
                                                                  PixelFormat format, std::size_t width,
                                                                  std::size_t height, std::size_t plane) {
  if (!picture) return Error(kGpuErrorDomain, 2, "No picture to make a texture from");
  const bool planar = picture->isPlanar();
  if ((planar && plane >= picture->planeCount()) || (!planar && plane != 0)) {
    return Error(kGpuErrorDomain, 2, "The picture has no plane " + std::to_string(plane));
  }
  const std::size_t bytesPerRow = planar ? picture->bytesPerRowOfPlane(plane) : picture->bytesPerRow();
  const std::size_t rows = planar ? picture->heightOfPlane(plane) : picture->height();
  if (bytesPerRow < storedWidth(format, width) * bytesPerTexel(format) || rows < height) {
    return Error(kGpuErrorDomain, 2, "The picture is smaller than the texture asked for");
  }
  auto texture = device_->newTexture(TextureDescriptor{format, width, height, kTextureUsageShaderRead});
  if (!texture) return texture.error();
  texture.value()->setSourcePicture(std::move(picture), plane);
  return texture;
}

}  // namespace platform::gpu
