#include "engine/graphicsservices/CVNMetalUtilities.h"

#include "platform/media/PixelFormat.h"

namespace engine {

namespace pm = platform::media;

// Each texture names the format of its own pictures: the channel order is the
// picture's byte order, and 'v210' words fill unsigned and integer textures alike.
pm::FourCharCode CVNMetalUtilities::bufferFormatForMTLPixelFormat(platform::gpu::PixelFormat format) {
  using platform::gpu::PixelFormat;
  switch (format) {
    case PixelFormat::RGBA8Unorm: return pm::kPixelFormat32RGBA;
    case PixelFormat::BGRA8Unorm: return pm::kPixelFormat32BGRA;
    case PixelFormat::RGB10A2Unorm:
    case PixelFormat::RGB10A2Uint: return pm::kPixelFormat422YpCbCr10;
    case PixelFormat::BGRG422: return pm::kPixelFormat422YpCbCr8;
    default: return 0x3F3F3F3F;  // '????'
  }
}

}  // namespace engine
