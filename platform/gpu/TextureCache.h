#pragma once
// Textures over pictures: the texture keeps its picture and fills itself from
// the picture's plane the first time a command samples it (one upload a
// picture, on the GL thread that draws with it). Any thread.

#include <cstddef>
#include <memory>

#include "platform/Error.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/media/PixelBuffer.h"

namespace platform::gpu {

class Device;
class Texture;

class TextureCache {
 public:
  explicit TextureCache(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  // A `width` x `height` texture of `format` over plane `plane` of `picture`
  // (plane 0 of a packed picture). Refused when the plane is missing or its
  // rows are shorter than the texture's.
  Result<std::shared_ptr<Texture>> textureFromPicture(std::shared_ptr<media::PixelBuffer> picture, PixelFormat format,
                                                      std::size_t width, std::size_t height, std::size_t plane);

 private:
  std::shared_ptr<Device> device_;
};

}  // namespace platform::gpu
