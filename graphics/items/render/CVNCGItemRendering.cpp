// The base bodies of CVNCGItem's drawing hooks: the item's renderer holds the
// state and the bodies; subclasses override the hooks on the item.
#include "graphics/items/render/ItemRenderer.h"

namespace graphics::items {

// The item owns its renderer through this pointer, while the renderer is handed the item by
// reference, so the renderer must not outlive the item it was made for.
CVNCGItem::RendererPtr CVNCGItem::makeRenderer(CVNCGItem& item) { return RendererPtr(new ItemRenderer(item)); }

// Matches the plain new in makeRenderer and stands here because ItemRenderer's full definition is
// included; deleting it where it is only forward declared could not run its destructor.
void CVNCGItem::RendererDeletion::operator()(ItemRenderer* renderer) const { delete renderer; }

// Like the hooks below, this goes straight through renderer_ without a null check, so the renderer
// must be in place before any hook runs. An override that still wants the base behaviour has to
// call the base hook, since nothing else here reaches the renderer.
bool CVNCGItem::shouldInvertRB() const { return renderer_->invertRB(); }
bool CVNCGItem::didPerformLastDrawRequest() const { return renderer_->didPerformLastDrawRequest(); }
void CVNCGItem::setupForMetalDevice() { renderer_->setupForMetalDevice(); }
void CVNCGItem::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  renderer_->getTextureSamplerStateRenderPipelineState(texture, sampler, pipeline, context);
}
void CVNCGItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                       platform::gpu::RenderPassDescriptor& pass) {
  renderer_->render(context, buffer, pass);
}
void CVNCGItem::describe(ItemDrawingDescription& description) { renderer_->describe(description); }
void CVNCGItem::setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder, float opacity) {
  renderer_->setFragmentUniformsInRenderCommandEncoder(encoder, opacity);
}
void CVNCGItem::renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                platform::gpu::RenderPassDescriptor& pass) {
  renderer_->renderSelection(context, buffer, pass);
}
void CVNCGItem::updateTexture() { renderer_->updateTexture(); }

}  // namespace graphics::items
