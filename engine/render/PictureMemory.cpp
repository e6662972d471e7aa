/*
 * Presents a pixel buffer, or one of its planes, as memory that the texture cache can make a
 * texture from. The memory object shares ownership of the picture and locks it only between
 * beginAccess and endAccess. A caller picks the texel format and width for the packing with the
 * two plane helpers, then passes them to textureFromPicture, which checks the plane and hands the
 * wrapped picture to the cache.
 */
#include "engine/render/PictureMemory.h"

#include <string>

#include "platform/gpu/Device.h"
#include "platform/media/PixelFormat.h"

namespace engine::render {

namespace pm = platform::media;
using platform::gpu::MemoryAccess;
using platform::gpu::PixelFormat;

namespace {

// Locking and unlocking both take their flags from here, because a Core Video style unlock must be
// given the flags its lock was.
pm::PixelBufferLockFlags lockFlags(MemoryAccess access) {
  return access == MemoryAccess::Read ? pm::PixelBufferLockFlags::ReadOnly : pm::PixelBufferLockFlags::None;
}

}  // namespace

PictureMemory::PictureMemory(std::shared_ptr<pm::PixelBuffer> picture, std::size_t plane)
    : picture_(std::move(picture)), plane_(plane) {}

std::size_t PictureMemory::bytesPerRow() const {
  return picture_->isPlanar() ? picture_->bytesPerRowOfPlane(plane_) : picture_->bytesPerRow();
}

// A chroma plane can have fewer rows than the picture, so a planar picture is asked for the
// plane's own height.
std::size_t PictureMemory::rowCount() const {
  return picture_->isPlanar() ? picture_->heightOfPlane(plane_) : picture_->height();
}

std::uint8_t* PictureMemory::beginAccess(MemoryAccess access) {
  const bool planar = picture_->isPlanar();
  // Planar pictures are read only through this class. The refusal comes before the lock, so a null
  // result leaves nothing to unlock.
  if (planar && access == MemoryAccess::Write) return nullptr;
  if (picture_->lockBaseAddress(lockFlags(access)) != pm::kCVReturnSuccess) return nullptr;
  return planar ? picture_->baseAddressOfPlane(plane_) : picture_->baseAddress();
}

// Call this only after a beginAccess that gave a pointer, and with the same access.
void PictureMemory::endAccess(MemoryAccess access) { picture_->unlockBaseAddress(lockFlags(access)); }

// With two planes, plane 1 holds chroma pairs and gets two channels; with three, each plane gets
// one.
PixelFormat planeTextureFormat(pm::FourCharCode format, std::size_t plane, std::size_t planeCount) {
  // 16-bit samples: luma alone, chroma pairs in two planes, one component a plane in three.
  if (pm::isYCbCr10Planar(format)) return plane == 0 || planeCount > 2 ? PixelFormat::R16Unorm : PixelFormat::RG16Unorm;
  switch (format) {
    // ARGB bytes keep their memory order under this format, so the alpha byte, first in memory, is
    // sampled as blue and a shader has to reorder the channels.
    case pm::kPixelFormat32ARGB:
    case pm::kPixelFormat32BGRA: return PixelFormat::BGRA8Unorm;
    // Bytes in memory order, so the channels keep their names.
    case pm::kPixelFormat32RGBA: return PixelFormat::RGBA8Unorm;
    case pm::kPixelFormat422YpCbCr8: return PixelFormat::BGRG422;
    case pm::kPixelFormat422YpCbCr10: return PixelFormat::RGB10A2Unorm;
    case pm::kPixelFormat422YpCbCr16: return PixelFormat::RG16Unorm;
    case pm::kPixelFormat4444AYpCbCr16: return PixelFormat::RGBA16Unorm;
    // Callers must check for Invalid, the answer for any packing not listed.
    default: return PixelFormat::Invalid;
  }
}

std::size_t planeTextureWidth(PixelFormat format, std::size_t pixels) {
  // This packing puts six pixels in four 32-bit words, one texel a word: 1920 pixels give 1280
  // texels, and 1280 give 854, rounded up so the last pixels are covered.
  return format == PixelFormat::RGB10A2Unorm ? (pixels * 2 + 2) / 3 : pixels;
}

std::shared_ptr<PictureMemory> pictureMemory(std::shared_ptr<pm::PixelBuffer> picture) {
  return std::make_shared<PictureMemory>(std::move(picture), 0);
}

platform::Result<std::shared_ptr<platform::gpu::Texture>> textureFromPicture(
    platform::gpu::TextureCache& cache, std::shared_ptr<pm::PixelBuffer> picture, platform::gpu::PixelFormat format,
    std::size_t width, std::size_t height, std::size_t plane) {
  if (!picture) return platform::Error(platform::gpu::kGpuErrorDomain, 2, "No picture to make a texture from");
  const bool planar = picture->isPlanar();
  // A picture without planes accepts only plane 0, which stands for the whole buffer.
  if ((planar && plane >= picture->planeCount()) || (!planar && plane != 0)) {
    return platform::Error(platform::gpu::kGpuErrorDomain, 2, "The picture has no plane " + std::to_string(plane));
  }
  return cache.textureFromMemory(std::make_shared<PictureMemory>(std::move(picture), plane), format, width, height);
}

}  // namespace engine::render
