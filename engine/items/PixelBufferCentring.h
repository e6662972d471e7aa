#pragma once
// Puts a picture, unscaled, in the middle of a picture of another size and
// the same pixel format, or at given offsets: the rest is black, what does not
// fit is cropped. Also moves a picture one line down.
// Packed formats only: '2vuy' in pixel pairs, 'v210' in whole groups of six
// pixels, any other 4-byte format pixel by pixel.

#include <cstdint>

#include "foundation/geometry/Geometry.h"
#include "platform/media/PixelBuffer.h"

namespace engine::items {

struct CentringOffsets {
  std::int64_t x = 0;  // pixels; negative crops the source
  std::int64_t y = 0;
};

// Twice the rounded quarter of the size differences; a 'v210' horizontal
// offset is a whole number of six-pixel groups.
CentringOffsets centringOffsets(std::uint32_t format, std::size_t sourceWidth, std::size_t sourceHeight,
                                std::size_t destinationWidth, std::size_t destinationHeight);

// The offsets that put a picture at `rect` of a raster `rasterHeight` high,
// the rectangle given y up as items place themselves; a 'v210' x in whole
// groups, any other in pairs.
CentringOffsets rectangleOffsets(std::uint32_t format, foundation::Rect rect, std::size_t rasterHeight);

// Both buffers locked by the caller. False (nothing written) when the formats
// differ or are planar.
bool placePixelBuffer(const platform::media::PixelBuffer& source, platform::media::PixelBuffer& destination,
                      CentringOffsets offsets);
bool centrePixelBuffer(const platform::media::PixelBuffer& source, platform::media::PixelBuffer& destination);

// The picture one line down, its first line repeated and its last dropped:
// each line lands in the other field, which swaps the fields' order in time.
// Both buffers locked by the caller. False (nothing written) when the
// formats or sizes differ or are planar.
bool copyPixelBufferOneLineDown(const platform::media::PixelBuffer& source, platform::media::PixelBuffer& destination);

}  // namespace engine::items
