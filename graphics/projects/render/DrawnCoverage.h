#pragma once
// DrawnCoverage: the frame's item command buffer as the renderer hands it to
// its items, noting, once asked to watch, where their draws into one target
// land: the rectangles (pixels of the drawing, row 0 the top) around each draw's
// vertices as the item vertex function places them, cut to the draw's
// scissor and the target. A draw placed by another vertex function, one
// behind the eye, or a pass that reads the target (an effect filtering what
// lies beneath it) cannot be placed, and then nothing is known.
//
// Used on the renderer's thread for one field; everything else passes
// through to the buffer it stands in front of.

#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/items/render/ItemCommandBuffer.h"
#include "platform/gpu/GpuTypes.h"

namespace graphics::projects::render {

class DrawnCoverage final : public items::ItemCommandBuffer {
 public:
  using Region = platform::gpu::ScissorRect;

  // `buffer` outlives this object.
  DrawnCoverage(items::ItemCommandBuffer& buffer, std::shared_ptr<platform::gpu::Texture> target);
  ~DrawnCoverage() override;

  platform::gpu::RenderCommandEncoder* renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) override;
  platform::gpu::CommandBuffer* gpuCommandBuffer() const override { return buffer_.gpuCommandBuffer(); }

  // Draws from now on are noted.
  void watch() { watching_ = true; }
  // Marks what was drawn since watching as unknown.
  void forget() { known_ = false; }
  // Where the draws noted landed; none when one of them could not be placed.
  std::optional<std::vector<Region>> covered() const;

 private:
  class Encoder;
  void note(const Region& region) { covered_.push_back(region); }

  items::ItemCommandBuffer& buffer_;
  std::shared_ptr<platform::gpu::Texture> target_;
  std::list<Encoder> encoders_;  // stay where they are as more are made
  bool watching_ = false;
  bool known_ = true;
  std::vector<Region> covered_;
};

}  // namespace graphics::projects::render
