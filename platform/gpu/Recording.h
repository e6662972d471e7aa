#pragma once
// What a command buffer records and later runs on its GL thread: render
// passes, draws with the whole state they were encoded with and read-backs,
// in one ordered list. Its lists live in the buffer's frame memory; letting
// go of the recording lets go of every texture and pipeline it held.
//
// Internal to platform/gpu. Not locked: its command buffer guards it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/TextureMemory.h"

namespace platform::gpu {
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

namespace platform::gpu::detail {

struct GlState;

// Bytes of one vertex in buffer 0.
inline constexpr std::size_t kVertexStride = 48;

// The state an encoder sets before a draw; byte blocks are copies kept in
// the buffer's frame memory.
struct DrawState {
  std::shared_ptr<RenderPipelineState> pipeline;
  std::optional<Viewport> viewport;
  std::optional<ScissorRect> scissor;
  TriangleFillMode fillMode = TriangleFillMode::Fill;
  std::span<const std::uint8_t> vertices;
  std::array<std::span<const std::uint8_t>, kMaxBufferIndex + 1> vertexBlocks;
  std::array<std::span<const std::uint8_t>, kMaxBufferIndex + 1> fragmentBlocks;
  std::array<std::shared_ptr<Texture>, kMaxFragmentTextures> textures;
  std::array<std::shared_ptr<SamplerState>, kMaxFragmentTextures> samplers;
};

class Recording {
 public:
  explicit Recording(std::pmr::memory_resource* frameMemory);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  void beginPass(const RenderPassDescriptor& pass);
  void draw(const DrawState& state, const Viewport& viewport, PrimitiveType type, std::size_t vertexStart,
            std::size_t vertexCount);
  void endPass();
  // Copies the texture back for Texture::getBytes.
  void synchronize(std::shared_ptr<Texture> texture);
  // Makes the texture's storage.
  void prepare(std::shared_ptr<Texture> texture);
  // Reads the texture into the memory's rows; fails when they cannot hold it.
  void readIntoMemory(std::shared_ptr<Texture> texture, std::shared_ptr<TextureMemory> memory);
  // Reads `regions` (texels) of the texture into the same places of the memory's rows.
  void readRegionsIntoMemory(std::shared_ptr<Texture> texture, std::vector<ScissorRect> regions,
                             std::shared_ptr<TextureMemory> memory);

  // Runs the steps in order and stops at the first that fails, counting into `work` what ran.
  bool run(GlState& state, std::string* error, GpuWork* work) const;

 private:
  struct Draw {
    DrawState state;
    Viewport viewport;
    PrimitiveType type = PrimitiveType::TriangleStrip;
    std::size_t vertexStart = 0;
    std::size_t vertexCount = 0;
  };
  struct ReadBack {
    std::shared_ptr<Texture> texture;
    std::shared_ptr<TextureMemory> memory;  // none: into the texture's own copy
    std::vector<ScissorRect> regions;       // none: the whole texture
  };
  enum class Kind : std::uint8_t { BeginPass, Draw, EndPass, ReadBack, Prepare };
  struct Step {
    Kind kind;
    std::uint32_t index;  // into passes_, draws_, readBacks_ or prepared_
  };

  // The running pass, what its target holds of its drawing, and its whole drawing (pixels).
  struct PassTarget {
    const RenderPassDescriptor* pass = nullptr;
    DrawingRows rows = DrawingRows::All;
    ScissorRect drawing;
  };
  static bool runPass(const PassTarget& target, GlState& state, std::string* error, GpuWork& work);
  static bool runDraw(const Draw& draw, const PassTarget& target, GlState& state, std::string* error, GpuWork& work);
  static bool runReadBack(const ReadBack& readBack, GlState& state, std::string* error, GpuWork& work);

  std::pmr::vector<RenderPassDescriptor> passes_;
  std::pmr::vector<Draw> draws_;
  std::pmr::vector<ReadBack> readBacks_;
  std::pmr::vector<std::shared_ptr<Texture>> prepared_;
  std::pmr::vector<Step> steps_;
};

}  // namespace platform::gpu::detail
