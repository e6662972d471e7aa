#pragma once
// ItemQuadBatch: the quads of the items drawn within one parent item (the
// words of a text) encoded into one render pass, the neighbours that share
// texture, sampler, pipeline, scissor and fragment block in one draw. A text
// of many words then costs a pass and a draw or two a field, not a pass and
// a draw a word, and looks the same: each quad keeps its own vertices,
// colour, opacity, scissor and place, only its placement within the parent
// (its local matrix) is applied here, before the parent's goes to the shaders.
//
// An item is drawn alone, through its own render, where a shared draw could
// not show it the same: masks and masked items, a grey-scale map, lines, a
// quad turned out of its parent's plane, or one its owner asks to draw alone
// (drawAlone). Items keep their order; a lone item ends the pass before it.
//
// For items that draw through the base drawing hooks (their own quad, the
// base vertex and fragment blocks). Made with a description instead of a
// pass, it notes each draw there as it would encode it. Used on the
// renderer's thread for one pass, with the parent's property lock held.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/render/shaders/ShaderBlocks.h"
#include "foundation/geometry/Geometry.h"
#include "foundation/geometry/MatrixMath.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemDrawingDescription.h"
#include "platform/gpu/GpuTypes.h"

namespace graphics::items {

class ItemQuadBatch {
 public:
  // A region (in texels) of a texture shared by several items, sampled in
  // place of the item's own texture, which holds the same pixels.
  struct SharedTexture {
    std::shared_ptr<platform::gpu::Texture> texture;
    foundation::Rect region;
  };

  // `parent` places every item added; it, `buffer` and `pass` outlive the batch.
  ItemQuadBatch(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                platform::gpu::RenderPassDescriptor& pass, const CVNCGItem& parent);
  ItemQuadBatch(ItemDrawingDescription& description, const CVNCGItem& parent);
  ~ItemQuadBatch();
  ItemQuadBatch(const ItemQuadBatch&) = delete;
  ItemQuadBatch& operator=(const ItemQuadBatch&) = delete;

  // Adds the item's quad as its render would draw it (nothing when hidden,
  // off air or outside its scissor), from `shared` when given.
  void add(CVNCGItem& item, const std::optional<SharedTexture>& shared = std::nullopt);
  // Draws (or describes) the item through its own render, after what was added before.
  void drawAlone(CVNCGItem& item);
  // Encodes what is waiting and ends the pass; the destructor does it too.
  void finish();

 private:
  // What a draw shares: items differing in any of it go in different draws.
  struct DrawKey {
    std::shared_ptr<platform::gpu::Texture> texture;
    std::shared_ptr<platform::gpu::SamplerState> sampler;
    platform::gpu::SamplerDescriptor samplerDescriptor;
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline;
    std::optional<platform::gpu::ScissorRect> scissor;
    engine::render::ShaderFragmentBlock uniforms;
  };
  static bool sameDraw(const DrawKey& a, const DrawKey& b);
  // Encodes the waiting quads as one draw.
  void encodeDraw();
  void endPass();

  const engine::CVNGraphicContext* context_;
  ItemCommandBuffer* buffer_ = nullptr;            // when drawing
  platform::gpu::RenderPassDescriptor* pass_ = nullptr;
  ItemDrawingDescription* description_ = nullptr;  // when describing
  foundation::Size target_;
  const CVNCGItem& parent_;
  foundation::Matrix4x4 parentMatrix_;
  platform::gpu::RenderCommandEncoder* encoder_ = nullptr;  // the buffer's; the open pass
  std::optional<platform::gpu::ScissorRect> encoderScissor_;  // what the open pass clips to
  std::optional<DrawKey> key_;                 // of the waiting quads
  std::vector<ItemVertex> vertices_;           // the waiting quads, four vertices each
  std::vector<std::uint16_t> indices_;         // two triangles a quad
};

}  // namespace graphics::items
