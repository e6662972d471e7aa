#pragma once
// The memory layouts the library's functions read (see the preludes' .glsl files), declared once for the
// engine and the graphics items: the 48-byte vertex, the 80-byte vertex block (vertex buffer 1), the 24-byte
// fragment block (fragment buffers 0 and 1) and the 16-byte transition block (fragment buffer 2).

#include <cstddef>
#include <cstdint>

#include "foundation/geometry/MatrixMath.h"
#include "platform/media/YCbCrEncoding.h"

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

// A flag saying the matrix applies, then the matrix (projection × item) at byte 16.
struct ShaderVertexBlock {
  std::uint8_t applyMatrix = 1;
  std::uint8_t reserved[15] = {};
  foundation::Matrix4x4 matrix = foundation::kMatrix4x4Identity;
};
static_assert(sizeof(ShaderVertexBlock) == 80);
static_assert(offsetof(ShaderVertexBlock, matrix) == 16);

struct ShaderFragmentBlock {
  float opacity = 1.0f;
  std::uint8_t textured = 1;
  std::uint8_t invertRB = 0;
  // The Y'CbCr side's matrix and range (the source's; the target's in the final pass): the shaders never choose.
  std::uint8_t yCbCrBT709 = 0;
  std::uint8_t yCbCrFullRange = 0;
  // 'v210' pixels a texel (1.5 for whole words).
  float horizontalRatio = 1.0f;
  std::uint32_t sourceFormat = 0;
  std::uint32_t planeCount = 1;
  // What scales the samples of a planar picture to 16 bits.
  std::int32_t colorMultiplier = 1;

  void setYCbCrEncoding(platform::media::YCbCrEncoding encoding) {
    yCbCrBT709 = encoding.matrix == platform::media::YCbCrMatrix::BT709 ? 1 : 0;
    yCbCrFullRange = encoding.fullRange ? 1 : 0;
  }
  bool operator==(const ShaderFragmentBlock&) const = default;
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
