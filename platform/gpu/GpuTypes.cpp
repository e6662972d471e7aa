/*
 * Works out how many bytes and texels pixels take up and which GL formats hold them. The format
 * switches have no default label: a number that matches no case leaves the switch just as Invalid
 * does, and gets a zero size or an all-zero GlFormat. isKnownPixelFormat builds on this to check
 * raw numbers, so a new format must have its case in bytesPerTexel before it counts as known.
 */
#include "platform/gpu/GpuTypes.h"

#include <GL/glcorearb.h>

#include <algorithm>

#include "platform/gpu/GlFormats.h"

namespace platform::gpu {

std::size_t bytesPerTexel(PixelFormat format) {
  switch (format) {
    case PixelFormat::R16Unorm: return 2;
    case PixelFormat::RG16Unorm:
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::BGRA8Unorm:
    case PixelFormat::RGB10A2Unorm:
    case PixelFormat::RGB10A2Uint:
    case PixelFormat::BGRG422: return 4;
    case PixelFormat::RGBA16Unorm:
    case PixelFormat::RGBA16Float: return 8;
    case PixelFormat::RGBA32Float: return 16;
    case PixelFormat::Invalid: break;
  }
  return 0;
}

// An odd last pixel still needs a texel: 5 pixels of BGRG422 take (5 + 1) / 2 = 3 texels.
std::size_t storedWidth(PixelFormat format, std::size_t width) {
  return format == PixelFormat::BGRG422 ? (width + 1) / 2 : width;
}

bool isKnownPixelFormat(std::uint32_t value) {
  return value != 0 && bytesPerTexel(static_cast<PixelFormat>(value)) != 0;
}

// One level plus one for each halving of the longer side: 5 by 2 goes 5, 2, 1 and gives 3. Zero
// sizes still give 1.
std::size_t mipmapLevelCountFor(std::size_t width, std::size_t height) {
  std::size_t levels = 1;
  for (std::size_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

namespace detail {

GlFormat glFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::R16Unorm: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case PixelFormat::RG16Unorm: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::BGRG422: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case PixelFormat::BGRA8Unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    // Red in the low ten bits of each little-endian word, as 'v210' words hold Cb.
    case PixelFormat::RGB10A2Unorm: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV};
    case PixelFormat::RGB10A2Uint: return {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV};
    case PixelFormat::RGBA16Unorm: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
    case PixelFormat::RGBA16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case PixelFormat::RGBA32Float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case PixelFormat::Invalid: break;
  }
  return {};
}

}  // namespace detail
}  // namespace platform::gpu
