#pragma once
// ItemDrawingDescription: what items will draw into a target, told from
// their model before anything is recorded. Each draw an item would encode is
// noted as it would be encoded (the same vertices, matrix, viewport and
// scissor the vertex function is handed): where it lands (target pixels, row
// 0 the top, a pixel around it, cut to the target) and, exactly, what it
// takes (vertices, matrix, scissor, fill, primitive, pipeline and sampler by
// identity, textures by their content stamps, the fragment block). A draw
// that cannot be placed makes the rectangles not known; a look that moves on
// by itself makes the record one that never matches.
//
// Made for one field on the renderer's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/render/shaders/ShaderBlocks.h"
#include "foundation/geometry/Geometry.h"
#include "foundation/geometry/MatrixMath.h"
#include "graphics/items/base/ItemVertex.h"
#include "platform/gpu/GpuTypes.h"

namespace engine {
class CVNGraphicContext;
}

namespace platform::gpu {
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

namespace graphics::items {

class ItemDrawingDescription {
 public:
  using Region = platform::gpu::ScissorRect;

  // One draw as an item encodes it; vertices and indices are read at once.
  struct Draw {
    std::span<const ItemVertex> vertices;
    std::span<const std::uint16_t> indices;
    foundation::Matrix4x4 modelView;
    std::optional<Region> scissor;
    platform::gpu::TriangleFillMode fillMode = platform::gpu::TriangleFillMode::Fill;
    platform::gpu::PrimitiveType primitiveType = platform::gpu::PrimitiveType::TriangleStrip;
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline;
    std::shared_ptr<platform::gpu::SamplerState> sampler;
    // At fragment texture 0 and 1 (a grey-scale map).
    std::array<std::shared_ptr<platform::gpu::Texture>, 2> textures;
    engine::render::ShaderFragmentBlock uniforms;
  };

  // What the draws take, compared exactly; objects by identity, held so no
  // address can become another object's.
  struct Record {
    std::vector<std::uint8_t> bytes;
    std::vector<std::shared_ptr<const void>> objects;
    bool changes = false;
    // Never true for a record that changes every field.
    friend bool operator==(const Record& a, const Record& b) {
      return !a.changes && !b.changes && a.bytes == b.bytes && a.objects == b.objects;
    }
  };

  // Draws go through `context` (its projection and viewport) into a target of the viewport's size.
  explicit ItemDrawingDescription(const engine::CVNGraphicContext* context);

  const engine::CVNGraphicContext* context() const { return context_; }
  // The target's width and height (the whole drawing's).
  foundation::Size targetSize() const { return targetSize_; }

  void noteDraw(const Draw& draw);
  // Something may draw where nothing says: the rectangles are not known.
  void notKnown();
  // What is drawn moves on by itself: the record matches no other.
  void changesEveryField() { record_.changes = true; }
  // Folds in what another description's draws take (a masked item drawn
  // into its mask's picture), not where they land.
  void takeRecordOf(const ItemDrawingDescription& other);

  // Draws noted, counting one for anything not known.
  std::size_t draws() const { return draws_; }
  // The rectangles drawn, in order; none when not known.
  std::optional<std::vector<Region>> covered() const;
  Record& record() { return record_; }

 private:
  template <typename Value>
  void take(const Value& value);
  void takeBytes(const void* bytes, std::size_t length);
  void takeObject(std::shared_ptr<const void> object);
  void place(const Draw& draw);

  const engine::CVNGraphicContext* context_;
  platform::gpu::Viewport viewport_;
  foundation::Matrix4x4 projection_;
  foundation::Size targetSize_;
  std::vector<Region> covered_;
  bool known_ = true;
  std::size_t draws_ = 0;
  Record record_;
};

}  // namespace graphics::items
