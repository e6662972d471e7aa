#pragma once
// The vertex record items hand to the shaders: 48 bytes, a position (4
// floats), a colour (red, green, blue, alpha) and a texture coordinate (2
// floats), then 8 bytes of padding. An item's quad is four of them, in the
// order bottom-left, top-left, bottom-right, top-right, which the fill
// indices 0, 1, 2, 3 draw as a triangle strip and the stroke indices
// 0, 1, 3, 2, 0 as a closed line strip.

#include <array>
#include <cstddef>

namespace graphics::items {

struct alignas(16) ItemVertex {
  std::array<float, 4> position{};
  std::array<float, 4> color{};
  std::array<float, 2> textureCoordinate{};
  std::array<float, 2> padding{};
};

static_assert(sizeof(ItemVertex) == 48);
static_assert(offsetof(ItemVertex, color) == 16);
static_assert(offsetof(ItemVertex, textureCoordinate) == 32);

inline constexpr std::size_t kItemQuadVertexCount = 4;
using ItemQuad = std::array<ItemVertex, kItemQuadVertexCount>;

// Indices into a quad.
inline constexpr std::size_t kBottomLeftVertex = 0;
inline constexpr std::size_t kTopLeftVertex = 1;
inline constexpr std::size_t kBottomRightVertex = 2;
inline constexpr std::size_t kTopRightVertex = 3;

}  // namespace graphics::items
