#pragma once
// CVNCGQueuePlayerItem: shows the pictures of a queue player inside a
// project. The player decodes, times and runs transitions; each pass this
// item turns a field's clip layers into three layer items (the clip fading
// out, the current clip, the clip fading in), moves them through a layer
// transition by its own expansion of the transition's presets, and draws them
// by z-order. The layers are handed in (the composition renderer hands its
// plain one those the mixer stepped the main player for) or, for the movie
// family, pulled from the item's own player.
//
// Made by create(); drawn on the rendering thread. The player is set from
// any thread (atomic), the layers are touched by the rendering thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/render/shaders/ShaderBlocks.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/media/ItemQueuePlayer.h"

namespace graphics::items {

class CVNCGQueuePlayerItem : public CVNCGItem {
 public:
  explicit CVNCGQueuePlayerItem(ConstructionKey key) : CVNCGItem(key) {}
  ~CVNCGQueuePlayerItem() override;

  std::shared_ptr<ItemQueuePlayer> queuePlayer() const override;
  void setQueuePlayer(std::shared_ptr<ItemQueuePlayer> player);
  bool requestNextFrame() const { return requestNextFrame_; }
  void setRequestNextFrame(bool request) { requestNextFrame_ = request; }
  bool allowSmartResize() const { return allowSmartResize_; }
  void setAllowSmartResize(bool allow);
  void stepForward();
  // The field (1, 2; 0 for a progressive frame) the item's own player is stepped for.
  void setFieldToRender(std::int32_t field) { fieldToRender_ = field; }
  // The clip layers the next pass draws, stepped by the caller (rendering thread).
  void setClipLayers(engine::ClipLayers layers) { handedLayers_ = std::move(layers); }

  const std::shared_ptr<CVNCGItem>& fadeOutLayerItem() const { return layers_[kFadeOut]; }
  const std::shared_ptr<CVNCGItem>& currentLayerItem() const { return layers_[kCurrent]; }
  // The packed picture the current layer's texture samples as decoded, as the clip layers handed it; none otherwise.
  const std::shared_ptr<platform::media::PixelBuffer>& currentLayerPicture() const { return currentPicture_; }
  const std::shared_ptr<CVNCGItem>& fadeInLayerItem() const { return layers_[kFadeIn]; }
  // The layers the last pass given clip layers chose, in drawing order.
  std::vector<std::shared_ptr<CVNCGItem>> subItemsToRender() const { return subItemsToRender_; }
  bool shouldRenderTransitionUsingMetalShader() const { return shouldRenderTransitionUsingMetalShader_; }
  // The transition draw's vertices: the item's, with the transition coordinate and the fade-out picture's
  // where the colour goes and the fade-in picture's as the texture coordinate.
  const ItemQuad& animationVertices() const { return animationVertices_; }
  const engine::render::ShaderTransitionBlock& animationFragmentUniforms() const { return animationFragmentUniforms_; }

  void setDisplayName(std::string displayName) override;
  void setFrame(foundation::Rect frame) override;
  void setSelectionRect(foundation::Rect rect) override;
  void fillPositionsIntoVertices(ItemQuad& vertices, foundation::Rect rect, foundation::Point anchorPoint) override;
  void setupForMetalDevice() override;
  void prepareForTime(double time) override;
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;
  // The layers handed in, built first; an item pulling from a player of its own is not known.
  void describe(ItemDrawingDescription& description) override;
  void renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                       platform::gpu::RenderPassDescriptor& pass) override;
  // Whether the item or any layer drew in the last pass.
  bool didPerformLastDrawRequest() const override;
  // During the transition draw: the fade-out picture at 0 with the
  // transition pipeline, the fade-in picture at 1, both layers' parameter
  // blocks and the transition's.
  void getTextureSamplerStateRenderPipelineState(std::shared_ptr<platform::gpu::Texture>* texture,
                                                 std::shared_ptr<platform::gpu::SamplerState>* sampler,
                                                 std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline,
                                                 const engine::CVNGraphicContext* context) override;
  void setFragmentTextureInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder) override;
  void setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder, float opacity) override;

 protected:
  void init() override;
  // Whether the clip layers the item's own player gave are drawn; not drawn, the item shows nothing.
  virtual bool showsOwnPlayersLayers(const engine::ClipLayers&) { return true; }

 private:
  enum Layer { kFadeOut = 0, kCurrent = 1, kFadeIn = 2 };
  void buildLayers(const engine::ClipLayers& clip);
  // Builds the layers handed in, once.
  void buildHandedLayers();
  // Gives a layer its picture of this pass; false when it has none.
  bool applyLayer(CVNCGItem& layer, const engine::ClipLayers::Layer& info);
  // Moves and fades the layers of the clips fading out (A) and in (B) to
  // where the transition's presets put them at its elapsed time.
  void animateLayerTransition(const engine::ClipLayers& clip);
  // Both pictures in one draw through the transition functions.
  void renderTransition(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                        platform::gpu::RenderPassDescriptor& pass);
  // Built for the item's device and output format on first use.
  std::shared_ptr<platform::gpu::RenderPipelineState> transitionPipeline();

  mutable std::mutex playerMutex_;
  std::shared_ptr<ItemQueuePlayer> queuePlayer_;  // guarded by playerMutex_
  std::atomic<bool> requestNextFrame_{true};
  std::atomic<std::int32_t> fieldToRender_{1};
  std::optional<engine::ClipLayers> handedLayers_;
  bool allowSmartResize_ = true;
  std::array<std::shared_ptr<CVNCGItem>, 3> layers_;
  std::vector<std::shared_ptr<CVNCGItem>> subItemsToRender_;
  std::shared_ptr<platform::media::PixelBuffer> currentPicture_;
  ItemQuad animationVertices_{};
  engine::render::ShaderTransitionBlock animationFragmentUniforms_{};
  bool shouldRenderTransitionUsingMetalShader_ = false;
  bool drawingTransition_ = false;  // during renderTransition only
};

}  // namespace graphics::items
