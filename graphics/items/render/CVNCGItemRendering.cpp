// CVNCGItem's drawing members: each a thin call into the item's renderer,
// which holds the state and the bodies. Kept on the item as the hooks its
// subclasses override.
#include "graphics/items/render/ItemRenderer.h"

namespace graphics::items {

CVNCGItem::RendererPtr CVNCGItem::makeRenderer(CVNCGItem& item) { return RendererPtr(new ItemRenderer(item)); }

void CVNCGItem::RendererDeletion::operator()(ItemRenderer* renderer) const { delete renderer; }

foundation::Size CVNCGItem::tileSize() const { return renderer_->tileSize(); }
void CVNCGItem::setTileSize(foundation::Size size) { renderer_->setTileSize(size); }

bool CVNCGItem::requiresCoreGraphicContext() const { return renderer_->requiresCoreGraphicContext(); }
bool CVNCGItem::invertRB() const { return renderer_->invertRB(); }
void CVNCGItem::setInvertRB(bool invert) { renderer_->setInvertRB(invert); }
bool CVNCGItem::shouldInvertRB() const { return invertRB(); }
bool CVNCGItem::samplerStateIsDirty() const { return renderer_->samplerStateIsDirty(); }
bool CVNCGItem::renderPipelineStateIsDirty() const { return renderer_->renderPipelineStateIsDirty(); }
std::uint32_t CVNCGItem::outputPixelFormat() const { return renderer_->outputPixelFormat(); }
void CVNCGItem::setOutputPixelFormat(std::uint32_t format) { renderer_->setOutputPixelFormat(format); }
std::uint32_t CVNCGItem::texturePixelFormat() const { return renderer_->texturePixelFormat(); }
std::int32_t CVNCGItem::fragmentShaderOperation() const { return renderer_->fragmentShaderOperation(); }
void CVNCGItem::setFragmentShaderOperation(std::int32_t operation, bool forceUpdate) {
  renderer_->setFragmentShaderOperation(operation, forceUpdate);
}
CVNCGItem::BlendFactors CVNCGItem::blendFactors() const { return renderer_->blendFactors(); }
void CVNCGItem::setBlendFactors(BlendFactors factors) { renderer_->setBlendFactors(factors); }
std::uint64_t CVNCGItem::primitiveType() const { return renderer_->primitiveType(); }
void CVNCGItem::setPrimitiveType(std::uint64_t type) { renderer_->setPrimitiveType(type); }
std::uint64_t CVNCGItem::triangleFillMode() const { return renderer_->triangleFillMode(); }
void CVNCGItem::setTriangleFillMode(std::uint64_t mode) { renderer_->setTriangleFillMode(mode); }
double CVNCGItem::cutOff() const { return renderer_->cutOff(); }
void CVNCGItem::setCutOff(double cutOff) { renderer_->setCutOff(cutOff); }
bool CVNCGItem::shouldRenderInMaskingTexture() const { return renderer_->shouldRenderInMaskingTexture(); }
void CVNCGItem::setShouldRenderInMaskingTexture(bool flag) { renderer_->setShouldRenderInMaskingTexture(flag); }
bool CVNCGItem::didPerformLastDrawRequest() const { return renderer_->didPerformLastDrawRequest(); }
void CVNCGItem::clearDidPerformLastDrawRequest() { renderer_->clearDidPerformLastDrawRequest(); }
void CVNCGItem::invalidateDrawLabel() { renderer_->invalidateDrawLabel(); }

std::shared_ptr<platform::gpu::Device> CVNCGItem::gpuDevice() const { return renderer_->device(); }
void CVNCGItem::setGpuDevice(std::shared_ptr<platform::gpu::Device> device) { renderer_->setDevice(std::move(device)); }
void CVNCGItem::setupForMetalDevice() { renderer_->setupForMetalDevice(); }
std::shared_ptr<platform::gpu::Texture> CVNCGItem::gpuTexture() const { return renderer_->texture(); }
void CVNCGItem::setTextureTexturePixelFormat(std::shared_ptr<platform::gpu::Texture> texture,
                                             std::uint32_t pixelFormat) {
  renderer_->setTexture(std::move(texture), pixelFormat);
}
void CVNCGItem::setBlendingEnabled(bool enabled) { renderer_->setBlendingEnabled(enabled); }
void CVNCGItem::setVertexFunction(std::shared_ptr<const platform::gpu::Function> function) {
  renderer_->setVertexFunction(std::move(function));
}
void CVNCGItem::setFragmentFunction(std::shared_ptr<const platform::gpu::Function> function) {
  renderer_->setFragmentFunction(std::move(function));
}
void CVNCGItem::setMinFilter(platform::gpu::SamplerFilter filter) { renderer_->setMinFilter(filter); }
void CVNCGItem::setMagFilter(platform::gpu::SamplerFilter filter) { renderer_->setMagFilter(filter); }
platform::gpu::SamplerDescriptor CVNCGItem::samplerDescriptor() const { return renderer_->samplerDescriptor(); }
platform::gpu::RenderPipelineDescriptor CVNCGItem::renderPipelineDescriptor() const {
  return renderer_->renderPipelineDescriptor();
}
std::shared_ptr<platform::gpu::SamplerState> CVNCGItem::samplerState() { return renderer_->samplerState(); }
std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::renderPipelineState() {
  return renderer_->renderPipelineState();
}
std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::renderPipelineStateForTransitions() {
  return renderer_->renderPipelineStateForTransitions();
}
std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::selectionRenderPipelineState() {
  return renderer_->selectionRenderPipelineState();
}
std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::thumbnailRenderPipelineState() {
  return renderer_->thumbnailRenderPipelineState();
}
void CVNCGItem::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  renderer_->getTextureSamplerStateRenderPipelineState(texture, sampler, pipeline, context);
}

void CVNCGItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                       platform::gpu::RenderPassDescriptor& pass) {
  renderer_->render(context, buffer, pass);
}
void CVNCGItem::renderQuad(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                           platform::gpu::RenderPassDescriptor& pass,
                           std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) {
  renderer_->renderQuad(context, buffer, pass, std::move(pipeline));
}
void CVNCGItem::renderUsingVertices(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                    platform::gpu::RenderPassDescriptor& pass, std::span<const ItemVertex> vertices,
                                    std::span<const std::uint16_t> indices, platform::gpu::TriangleFillMode fillMode,
                                    platform::gpu::PrimitiveType primitiveType, float opacity,
                                    std::shared_ptr<platform::gpu::RenderPipelineState> overriddenPipelineState,
                                    const foundation::Matrix4x4& matrix, foundation::Rect scissorBox) {
  renderer_->renderUsingVertices(context, buffer, pass, vertices, indices, fillMode, primitiveType, opacity,
                                 std::move(overriddenPipelineState), matrix, scissorBox);
}
void CVNCGItem::setVerticesDataInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder,
                                                      std::span<const ItemVertex> vertices) {
  renderer_->setVerticesDataInRenderCommandEncoder(encoder, vertices);
}
void CVNCGItem::setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder, float opacity) {
  renderer_->setFragmentUniformsInRenderCommandEncoder(encoder, opacity);
}
void CVNCGItem::renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                platform::gpu::RenderPassDescriptor& pass) {
  renderer_->renderSelection(context, buffer, pass);
}

void CVNCGItem::setRequiresCoreGraphicContext(bool requiresContext, bool requiresDrawingOperationQueue) {
  renderer_->setRequiresCoreGraphicContext(requiresContext, requiresDrawingOperationQueue);
}
void CVNCGItem::updateTexture() { renderer_->updateTexture(); }
std::shared_ptr<CVNCoreGraphicContext> CVNCGItem::coreGraphicContext() const {
  return renderer_->coreGraphicContext();
}
void CVNCGItem::setDrawingBlock(std::function<void(cairo_t*)> block) { renderer_->setDrawingBlock(std::move(block)); }
void CVNCGItem::setDrawer(std::shared_ptr<CVNCGDrawableObject> drawer) { renderer_->setDrawer(std::move(drawer)); }

}  // namespace graphics::items
