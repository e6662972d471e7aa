#pragma once
// The parts of an output frame drawn over its clip's picture: rectangles in
// output pixels, widened to whole units of the output's packing (pixel pairs
// of '2vuy', six-pixel groups of 'v210', so every word read back is wholly
// drawn), merged where they overlap. Pure functions, any thread.

#include <cstddef>
#include <vector>

#include "platform/gpu/GpuTypes.h"
#include "platform/media/PixelFormat.h"

namespace engine::render {

using Region = platform::gpu::ScissorRect;

// `regions` cut to a `width` × `height` output, widened to the packing of
// `format` and merged until none overlaps or touches another; past
// kMaxOutputRegions the one rectangle around them all.
inline constexpr std::size_t kMaxOutputRegions = 16;
std::vector<Region> outputRegions(std::vector<Region> regions, platform::media::FourCharCode format,
                                  std::size_t width, std::size_t height);

}  // namespace engine::render
