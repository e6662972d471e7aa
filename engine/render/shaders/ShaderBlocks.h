#pragma once
// The memory layouts the library's functions read (see the preludes' .glsl files):
// the 48-byte vertex, the 24-byte fragment parameter block (fragment buffers
// 0 and 1) and the 16-byte transition block (fragment buffer 2).

#include <cstdint>

namespace engine::render {

// Position, then colour (or the preview's fragment coordinate and picture A's
// coordinate), texture coordinate (or picture B's) and padding.
struct ShaderVertex {
  float position[4];
  float colour[4];
  float texCoord[2];
  float padding[2];
};
static_assert(sizeof(ShaderVertex) == 48);

// Opacity, four flag bytes, horizontal ratio ('v210' pixels a texel), source
// format, plane count, colour multiplier; as the mixer's final pass fills it.
// Flag bytes 2 and 3 describe a Y'CbCr source: its matrix (kSourceMatrix…)
// and kSourceFullRange where its codes are of the full range.
inline constexpr std::uint8_t kSourceMatrixBySize = 0;
inline constexpr std::uint8_t kSourceMatrixBT601 = 1;
inline constexpr std::uint8_t kSourceMatrixBT709 = 2;
inline constexpr std::uint8_t kSourceFullRange = 1;
struct ShaderFragmentBlock {
  float opacity = 1.0f;
  std::uint8_t flags[4] = {1, 0, kSourceMatrixBySize, 0};
  float horizontalRatio = 1.0f;
  std::uint32_t sourceFormat = 0;
  std::uint32_t planeCount = 1;
  std::int32_t colorMultiplier = 1;
};
static_assert(sizeof(ShaderFragmentBlock) == 24);

struct ShaderTransitionBlock {
  float cutOff = 0.5f;
  std::int32_t type = 0;
  std::int32_t option = 0;
  std::uint32_t invertAnimation = 0;
};
static_assert(sizeof(ShaderTransitionBlock) == 16);

}  // namespace engine::render
