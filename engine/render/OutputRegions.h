#pragma once
// The parts of an output frame drawn over its clip's picture: rectangles in
// output pixels, widened to whole units of the output's packing (pixel pairs
// of '2vuy', six-pixel groups of 'v210', so every word read back is wholly
// drawn), merged where they overlap, and the same in the final texture's
// texels. Pure functions, any thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/gpu/GpuTypes.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace engine::render {

using Region = platform::gpu::ScissorRect;

// `regions` cut to a `width` × `height` output, widened to the packing of
// `format` and merged until none overlaps or touches another; past
// kMaxOutputRegions the one rectangle around them all.
inline constexpr std::size_t kMaxOutputRegions = 16;
std::vector<Region> outputRegions(std::vector<Region> regions, platform::media::FourCharCode format,
                                  std::size_t width, std::size_t height);

// Regions given by outputRegions, in the texels of a final texture `texels` wide for `format`.
std::vector<Region> finalTextureRegions(const std::vector<Region>& regions, platform::media::FourCharCode format,
                                        std::size_t texels);

// The texels of a picture texture `texels` × `rows` in `format` (the
// output's) that drawing `regions` (given by outputRegions) over the picture
// samples, with the neighbours its chroma filtering reads.
std::vector<Region> pictureTextureRegions(const std::vector<Region>& regions, platform::media::FourCharCode format,
                                          std::size_t texels, std::size_t rows);

// Copies `from`'s rows into `to` (same format and size); false when they differ or cannot be locked.
bool copyPicture(platform::media::PixelBuffer& from, platform::media::PixelBuffer& to);

}  // namespace engine::render
