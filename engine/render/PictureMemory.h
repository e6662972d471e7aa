#pragma once
// Picture upload and read-back on the GPU path: a media picture's plane as the
// memory a texture is filled from, or a packed picture's rows as the memory a
// read-back writes into, with no copy. The picture is locked only while the GL
// thread uses it. Any thread.

#include <cstddef>
#include <memory>

#include "platform/Error.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/TextureCache.h"
#include "platform/gpu/TextureMemory.h"
#include "platform/media/PixelBuffer.h"

namespace engine::render {

class PictureMemory final : public platform::gpu::TextureMemory {
 public:
  // Plane `plane` of a planar picture, or a packed picture's one plane (0).
  PictureMemory(std::shared_ptr<platform::media::PixelBuffer> picture, std::size_t plane);

  std::size_t bytesPerRow() const override;
  std::size_t rowCount() const override;
  // A planar picture's rows are never written into: a read-back fills one plane alone.
  std::uint8_t* beginAccess(platform::gpu::MemoryAccess access) override;
  void endAccess(platform::gpu::MemoryAccess access) override;

 private:
  std::shared_ptr<platform::media::PixelBuffer> picture_;
  std::size_t plane_;
};

// The texture format of plane `plane` of a picture of `format` with
// `planeCount` planes; Invalid for formats the shaders do not read.
platform::gpu::PixelFormat planeTextureFormat(platform::media::FourCharCode format, std::size_t plane,
                                              std::size_t planeCount);
// The width of a texture of `format` over a plane `pixels` wide ('v210' textures hold words).
std::size_t planeTextureWidth(platform::gpu::PixelFormat format, std::size_t pixels);

// A packed picture's memory (its plane 0), for uploads and read-backs.
std::shared_ptr<PictureMemory> pictureMemory(std::shared_ptr<platform::media::PixelBuffer> picture);

// A `width` x `height` texture of `format` from `cache` over plane `plane` of
// `picture` (0 for a packed picture), filled when first sampled. Refused when
// the plane is missing or smaller than the texture.
platform::Result<std::shared_ptr<platform::gpu::Texture>> textureFromPicture(
    platform::gpu::TextureCache& cache, std::shared_ptr<platform::media::PixelBuffer> picture,
    platform::gpu::PixelFormat format, std::size_t width, std::size_t height, std::size_t plane);

}  // namespace engine::render
