#pragma once
// The objects one GL context keeps for drawing (these are not shared between
// contexts): the vertex array, the vertex buffer, one uniform buffer per
// buffer index and the framebuffer a pass draws into. Internal; GL thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu::detail {

class DisplayConnection;

// Uniform block bindings: vertex buffers 1..3 at 1..3, fragment buffers 0..3 at 4..7.
inline constexpr std::uint32_t kVertexBlockBinding = 0;
inline constexpr std::uint32_t kFragmentBlockBinding = kMaxBufferIndex + 1;
// The "TargetRows" block the layer sets for each draw; vertex buffer 0 holds
// the vertices, which leaves its block binding free.
inline constexpr std::uint32_t kTargetRowsBinding = kVertexBlockBinding;

struct GlState {
  std::shared_ptr<DisplayConnection> display;
  std::uint32_t vertexArray = 0;
  std::uint32_t vertexBuffer = 0;
  std::array<std::uint32_t, 2 * (kMaxBufferIndex + 1)> uniformBuffers{};
  std::uint32_t framebuffer = 0;

  void create();
  void destroy();
};

}  // namespace platform::gpu::detail
