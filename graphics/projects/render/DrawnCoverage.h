#pragma once
// DrawnCoverage: the frame's item command buffer as the renderer hands it to
// its items, noting, once asked to watch, where their draws into one target
// land: the rectangles (pixels of the drawing, row 0 the top) around each draw's
// vertices as the item vertex function places them, cut to the draw's
// scissor and the target. A draw placed by another vertex function, one
// behind the eye, or a pass that reads the target (an effect filtering what
// lies beneath it) cannot be placed, and then nothing is known. What is
// recorded while it watches is traced too, to tell a drawing that changed
// from one that did not.
//
// Used on the renderer's thread for one field; everything else passes
// through to the buffer it stands in front of.

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/projects/render/DrawingTrace.h"
#include "platform/gpu/GpuTypes.h"

namespace graphics::projects::render {

class DrawnCoverage final : public items::ItemCommandBuffer {
 public:
  using Region = platform::gpu::ScissorRect;

  // `buffer` and `trace` outlive this object; `trace` is cleared, then holds what is recorded while watching.
  DrawnCoverage(items::ItemCommandBuffer& buffer, std::shared_ptr<platform::gpu::Texture> target,
                DrawingTrace& trace);
  ~DrawnCoverage() override;

  platform::gpu::RenderCommandEncoder* renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) override;
  platform::gpu::CommandBuffer* gpuCommandBuffer() const override { return buffer_.gpuCommandBuffer(); }

  // Draws from now on are noted.
  void watch() { watching_ = true; }
  // Marks what was drawn since watching as unknown.
  void forget() { known_ = false; }
  // Where the draws noted landed; none when one of them could not be placed.
  std::optional<std::vector<Region>> covered() const;
  // Draws recorded through it so far, watched or not.
  std::size_t draws() const { return draws_; }

 private:
  class Encoder;
  void note(const Region& region) { covered_.push_back(region); }

  items::ItemCommandBuffer& buffer_;
  std::shared_ptr<platform::gpu::Texture> target_;
  DrawingTrace& trace_;
  std::list<Encoder> encoders_;  // stay where they are as more are made
  bool watching_ = false;
  bool known_ = true;
  std::size_t draws_ = 0;
  std::vector<Region> covered_;
};

}  // namespace graphics::projects::render
