#pragma once
// Drawing and reading back within regions of a target: passes into a target
// limited to some of its rectangles clear and draw only there (each draw once
// a rectangle, its own scissor cut to it), and a read-back of rectangles
// writes those alone into memory, each at its own place. Internal to
// platform/gpu; GL thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {
class Texture;
class TextureMemory;
}  // namespace platform::gpu

namespace platform::gpu::detail {

struct GlState;

// `a` cut to `b`; none when nothing of it is left.
std::optional<ScissorRect> intersection(const ScissorRect& a, const ScissorRect& b);

// The texture rows of a target holding `rows` of a drawing that `rect` (in
// the drawing's pixels) covers: those whose drawing row lies within it.
ScissorRect heldRows(const ScissorRect& rect, DrawingRows rows);

// Clears colour attachment `index` of the bound framebuffer, a target holding
// `rows`, to `colour` within `regions` (drawing pixels).
void clearRegions(std::size_t index, const ClearColor& colour, const std::vector<ScissorRect>& regions,
                  DrawingRows rows);

// Runs `draw` (the draw call alone, its state bound) once for each region the
// draw's scissor (none: the whole target) leaves anything of; both in the
// drawing's pixels, of a target holding `rows`.
template <typename Draw>
void drawWithinRegions(const std::optional<ScissorRect>& scissor, const std::vector<ScissorRect>& regions,
                       DrawingRows rows, Draw draw);

// Reads `regions` (texels, rows of the drawing) of `texture` into the same
// places of `memory`'s rows; false when the memory cannot hold the texture or
// a region lies outside it.
bool readRegionsIntoMemory(Texture& texture, const std::vector<ScissorRect>& regions, TextureMemory& memory,
                           GlState& state);

// GL thread: enables the scissor test at the texture rows of `rect` (drawing
// pixels) in a target holding `rows`; false when it holds none of them.
bool scissorTo(const ScissorRect& rect, DrawingRows rows);

template <typename Draw>
void drawWithinRegions(const std::optional<ScissorRect>& scissor, const std::vector<ScissorRect>& regions,
                       DrawingRows rows, Draw draw) {
  for (const ScissorRect& region : regions) {
    const auto cut = scissor ? intersection(*scissor, region) : std::optional<ScissorRect>(region);
    if (cut && scissorTo(*cut, rows)) draw();
  }
}

}  // namespace platform::gpu::detail
