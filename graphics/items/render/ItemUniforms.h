#pragma once
// The two parameter blocks an item hands its shaders with every draw, byte
// for byte as the shaders read them.

#include <cstddef>
#include <cstdint>

#include "foundation/geometry/MatrixMath.h"

namespace graphics::items {

// Vertex buffer 1: a flag saying the matrix applies, then the matrix
// (projection × item) at byte 16.
struct ItemVertexUniforms {
  std::uint8_t applyMatrix = 1;
  std::uint8_t reserved[15] = {};
  foundation::Matrix4x4 matrix = foundation::kMatrix4x4Identity;
};
static_assert(sizeof(ItemVertexUniforms) == 80);
static_assert(offsetof(ItemVertexUniforms, matrix) == 16);

// Fragment buffer 0.
struct ItemFragmentUniforms {
  float opacity = 1;
  std::uint8_t enabled = 1;
  std::uint8_t invertRB = 0;
  std::uint8_t reserved0[2] = {};
  // 1.5 for 'v210' textures, whose words hold 1.5 pixels a texel.
  float widthRatio = 1;
  std::uint32_t texturePixelFormat = 0;
  std::uint32_t planeCount = 1;
  std::uint32_t reserved1 = 0;
};
static_assert(sizeof(ItemFragmentUniforms) == 24);
static_assert(offsetof(ItemFragmentUniforms, widthRatio) == 8);
static_assert(offsetof(ItemFragmentUniforms, texturePixelFormat) == 12);

}  // namespace graphics::items
