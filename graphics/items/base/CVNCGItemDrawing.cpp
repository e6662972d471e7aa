// CVNCGItem: the drawing operation (the one place an item encodes a draw),
// its matrix and scissor, the editor's selection outline and masks.
#include "graphics/items/base/CVNCGItem.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemGpuState.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemUniforms.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

using platform::gpu::PrimitiveType;
using platform::gpu::TriangleFillMode;

// One value for the whole process: -1 lets each item decide for itself, 1 forces the scissor on,
// and other values force it off. See shouldApplyScissor.
std::atomic<int> overriddenScissorValue{-1};

constexpr foundation::Matrix4x4 kZeroMatrix{};

// The scissor in target pixels: the box through the context, out to whole
// pixels, cut to the target. None when nothing of it is left.
std::optional<platform::gpu::ScissorRect> scissorInTarget(const engine::CVNGraphicContext* context,
                                                          foundation::Rect box,
                                                          const platform::gpu::RenderPassDescriptor& pass) {
  // A pass without a target counts as 0 by 0, and a missing context gives an empty box; both end
  // in no scissor. Example: a box from x 10.4, 20.2 wide, ends at 30.6, so it covers pixels 10 to
  // 31 and the scissor is 21 wide.
  const auto& target = pass.colorAttachments[0].texture;
  const double targetWidth = target ? static_cast<double>(target->width()) : 0;
  const double targetHeight = target ? static_cast<double>(target->height()) : 0;
  const foundation::Rect r = context ? context->scissorRectFromNaturalBox(box) : foundation::Rect{};
  // Has to come before the casts below, since converting an infinite or NaN double to an integer
  // is undefined.
  if (!foundation::isFinite(r)) return std::nullopt;
  const double minX = std::max(std::floor(r.origin.x), 0.0);
  const double minY = std::max(std::floor(r.origin.y), 0.0);
  const double maxX = std::min(std::ceil(r.origin.x + r.size.width), targetWidth);
  const double maxY = std::min(std::ceil(r.origin.y + r.size.height), targetHeight);
  // All four edges are whole numbers by now, so less than 1 means empty or inverted. A box lying
  // right of the target gives a negative width, which must not reach the unsigned conversion.
  if (maxX - minX < 1 || maxY - minY < 1) return std::nullopt;
  return platform::gpu::ScissorRect{static_cast<std::size_t>(minX), static_cast<std::size_t>(minY),
                                    static_cast<std::size_t>(maxX - minX), static_cast<std::size_t>(maxY - minY)};
}

// The mask's picture copied, texel for texel, into a texture of its own that
// the masked item is then drawn into: drawn into the picture itself, the mask
// would lose it after one frame, and a translucent item would fade frame by
// frame. None when the copy cannot be made (the mask then draws unmasked).
std::shared_ptr<platform::gpu::Texture> copiedForMasking(ItemGpuState& gpu,
                                                         const std::shared_ptr<platform::gpu::Texture>& picture,
                                                         ItemCommandBuffer& buffer) {
  if (!gpu.device || !picture) return nullptr;
  auto& copy = gpu.maskingTexture;
  // The copy is kept from frame to frame and remade only when the picture's size or format
  // changes. The pipeline goes with it, because it is built for one pixel format.
  if (!copy || copy->width() != picture->width() || copy->height() != picture->height() ||
      copy->pixelFormat() != picture->pixelFormat()) {
    copy.reset();
    gpu.maskCopyState.reset();
    auto made = gpu.device->newTexture({picture->pixelFormat(), picture->width(), picture->height(),
                                        platform::gpu::kTextureUsageShaderRead |
                                            platform::gpu::kTextureUsageRenderTarget});
    // The stored copy is empty at this point, so the next draw tries again. A pipeline that fails
    // below is retried in the same way.
    if (!made) return nullptr;
    copy = made.value();
  }
  if (!gpu.maskCopyState) {
    const auto manager = engine::CVNMetalShaderManager::sharedShaderManager();
    if (!manager) return nullptr;
    platform::gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "Mask copy";
    descriptor.vertexFunction = manager->functionWithName("passThroughVertexShader");
    descriptor.fragmentFunction = manager->functionWithName("passThrough2DTextureFragmentShader");
    descriptor.colorAttachments[0].pixelFormat = picture->pixelFormat();
    auto made = gpu.device->newRenderPipelineState(descriptor);
    if (!made) return nullptr;
    gpu.maskCopyState = made.value();
    gpu.maskCopySampler = gpu.device->newSamplerState({});
  }
  platform::gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = copy;
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("Copy mask");
  encoder->setRenderPipelineState(gpu.maskCopyState);
  encoder->setViewport({0, 0, static_cast<double>(copy->width()), static_cast<double>(copy->height()), 0, 1});
  // The whole target in clip space, texture row 0 at its top.
  ItemQuad quad{};
  // Each row is clip x, clip y, texture u, texture v. The corners run in the zigzag order of a
  // triangle strip, and v is 1 at the bottom and 0 at the top, so the copy is not flipped.
  const float corners[4][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 0}, {1, -1, 1, 1}, {1, 1, 1, 0}};
  for (std::size_t i = 0; i < quad.size(); ++i) {
    quad[i].position = {corners[i][0], corners[i][1], 0, 1};
    quad[i].color = {1, 1, 1, 1};
    quad[i].textureCoordinate = {corners[i][2], corners[i][3]};
  }
  encoder->setVertexBytes(quad.data(), sizeof quad, 0);
  ItemVertexUniforms vertexUniforms;
  // The positions are already in clip space, so the shader must not transform them.
  vertexUniforms.applyMatrix = 0;
  encoder->setVertexBytes(&vertexUniforms, sizeof vertexUniforms, 1);
  const ItemFragmentUniforms fragmentUniforms;
  encoder->setFragmentBytes(&fragmentUniforms, sizeof fragmentUniforms, 0);
  encoder->setFragmentSamplerState(gpu.maskCopySampler, 0);
  encoder->setFragmentTexture(picture, 0);
  encoder->drawIndexedPrimitives(PrimitiveType::TriangleStrip, kItemFillIndices);
  // Ended before returning, because the caller goes on to open another encoder on the same buffer
  // that draws into this copy.
  encoder->endEncoding();
  return copy;
}

}  // namespace

void CVNCGItem::setOverriddenScissor(int value) { overriddenScissorValue.store(value); }

int CVNCGItem::overriddenScissor() { return overriddenScissorValue.load(); }

bool CVNCGItem::shouldApplyScissor() const {
  // Read once, so that both tests see the same value even if another thread changes it between
  // them. Without an override, a box equal to the item's own frame counts as no scissor.
  const int overridden = overriddenScissor();
  if (overridden == 1) return true;
  if (overridden != -1) return false;
  const foundation::Rect box = scissorBox();
  return !(box == kNoScissorBox || box == frame());
}

// Vertices are stored relative to the anchor point, so rotation and scaling turn about the anchor,
// and the translation then puts it in its place. Example: a vertex at x -50 with scale 2 and
// translation 300 lands at 200 in the parent's space. The parent's matrix stands leftmost, so
// moving a parent carries its children along.
foundation::Matrix4x4 CVNCGItem::modelViewMatrix() const {
  std::lock_guard guard(itemPropertyLock_);
  const foundation::Matrix4x4 parent = superItem_ ? superItem_->modelViewMatrix() : foundation::kMatrix4x4Identity;
  const Transform& t = transform_;
  return parent * foundation::Matrix4x4Translation(t.translationX, t.translationY, t.translationZ) *
         foundation::Matrix4x4Scale(t.scalingX, t.scalingY, t.scalingZ) *
         foundation::Matrix4x4Rotation(t.rotationX, 1, 0, 0) * foundation::Matrix4x4Rotation(t.rotationY, 0, 1, 0) *
         foundation::Matrix4x4Rotation(t.rotationZ, 0, 0, 1);
}

void CVNCGItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                       platform::gpu::RenderPassDescriptor& pass) {
  // Leaves before anything is encoded or the pass is touched, so a hidden or off-air item costs
  // nothing.
  if (isHidden() || !shouldRenderAtTime(readyForTime())) return;
  const auto masking = maskingItem();
  // While its mask is on air, the mask draws this item.
  if (masking && !shouldRenderInMaskingTexture() && masking->shouldRenderAtTime(masking->readyForTime())) return;
  // The flag is set only while the mask draws this item into its copy, and then the pipeline for
  // transitions is used. A null pipeline lets renderUsingVertices take the item's own.
  renderQuad(context, buffer, pass, shouldRenderInMaskingTexture() ? renderPipelineStateForTransitions() : nullptr);
}

void CVNCGItem::renderQuad(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                           platform::gpu::RenderPassDescriptor& pass,
                           std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) {
  std::lock_guard guard(itemPropertyLock_);
  // Capped at the array's size, so the span below cannot run past the quad whatever vertexCount_
  // holds.
  const std::size_t count = std::min<std::uint64_t>(vertexCount_, vertices_.size());
  // The span points into this local copy, which stays unchanged until the draw has returned.
  const ItemQuad vertices = vertices_;
  renderUsingVertices(context, buffer, pass, std::span(vertices.data(), count), {},
                      static_cast<TriangleFillMode>(triangleFillMode_), static_cast<PrimitiveType>(primitiveType_),
                      transform_.opacity, std::move(pipeline), modelViewMatrix(), geometry_.scissorBox);
}

void CVNCGItem::renderUsingVertices(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                    platform::gpu::RenderPassDescriptor& pass, std::span<const ItemVertex> vertices,
                                    std::span<const std::uint16_t> indices, TriangleFillMode fillMode,
                                    PrimitiveType primitiveType, float opacity,
                                    std::shared_ptr<platform::gpu::RenderPipelineState> overriddenPipelineState,
                                    const foundation::Matrix4x4& matrix, foundation::Rect scissorBox) {
  // Remains false on each early return below and turns true only once the draw has been encoded.
  didPerformLastDrawRequest_ = false;
  // renderQuad and renderSelection already hold this lock when they call here, so it has to be one
  // that the same thread can take again.
  std::lock_guard guard(itemPropertyLock_);
  if (!shouldRender()) return;
  std::optional<platform::gpu::ScissorRect> scissor;
  if (shouldApplyScissor()) {
    scissor = scissorInTarget(context, scissorBox, pass);
    // A scissor was wanted but nothing of it lies in the target. Going on without one would draw
    // the item unclipped.
    if (!scissor) return;
  }

  ItemGpuState& gpu = gpuState();
  // Pending changes are uploaded before the texture is fetched below, so this draw shows them.
  if (gpu.coreGraphicContext) gpu.coreGraphicContext->uploadIfDirty();
  std::shared_ptr<platform::gpu::Texture> texture;
  std::shared_ptr<platform::gpu::SamplerState> sampler;
  std::shared_ptr<platform::gpu::RenderPipelineState> pipeline;
  getTextureSamplerStateRenderPipelineState(&texture, &sampler, &pipeline, context);
  // Replaces the pipeline alone; the texture and sampler remain the item's own.
  if (overriddenPipelineState) pipeline = std::move(overriddenPipelineState);
  // An item that never had a pipeline draws nothing (a draw without one would fail the whole frame).
  if (!pipeline) return;

  // The mask draws on behalf of both items. Its picture is copied, the masked item is rendered
  // into the copy by a nested render call, and the copy then serves as the texture of this draw.
  // If the masked item is off air, the copy holds just the mask's picture.
  if (maskOfItem_ && gpu.maskingPass) {
    // The masked item's pixels, times this item's alpha, replace a copy of this item's picture.
    if (auto copy = copiedForMasking(gpu, texture, buffer)) {
      // A reference of its own keeps the masked item alive through the nested render, even if
      // maskOfItem_ is changed meanwhile.
      const auto masked = maskOfItem_;
      // Without the flag, the masked item's render would return at once, as its mask is on air. It
      // has to be cleared again afterwards, or the item would also draw itself outside the mask.
      masked->setShouldRenderInMaskingTexture(true);
      // Set for each draw, since the copy may have just been remade at another size. The pass
      // loads its attachment, so the copied pixels are there for the masked item to blend with.
      gpu.maskingPass->colorAttachments[0].texture = copy;
      masked->render(context, buffer, *gpu.maskingPass);
      masked->setShouldRenderInMaskingTexture(false);
      texture = std::move(copy);
    }
  }

  // Opened only now, because the mask copy and the masked item use encoders of their own on the
  // same buffer, and each must end before the next begins.
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel(drawLabel());
  encoder->setViewport(context ? context->viewport() : platform::gpu::Viewport{0, 0, 0, 0, 0, 0});
  if (scissor) encoder->setScissorRect(*scissor);
  // Outlines are drawn without textures. In a fill, slot 0 is the item's picture and slot 1 the
  // grey scale map, if that item has a texture yet.
  if (fillMode == TriangleFillMode::Fill) {
    if (texture) {
      encoder->setFragmentSamplerState(sampler, 0);
      encoder->setFragmentTexture(texture, 0);
    }
    if (grayScaleMapItem_) {
      if (auto map = grayScaleMapItem_->gpuTexture()) encoder->setFragmentTexture(std::move(map), 1);
    }
    setFragmentTextureInRenderCommandEncoder(*encoder);
  }
  setVerticesDataInRenderCommandEncoder(*encoder, vertices);
  ItemVertexUniforms vertexUniforms;
  // Model to project first, then project to clip space; swapping the factors would apply the
  // projection too early.
  vertexUniforms.matrix = (context ? context->projectionMatrix() : kZeroMatrix) * matrix;
  encoder->setVertexBytes(&vertexUniforms, sizeof vertexUniforms, 1);
  setFragmentUniformsInRenderCommandEncoder(*encoder, opacity);
  encoder->setRenderPipelineState(std::move(pipeline));
  encoder->setTriangleFillMode(fillMode);
  // Callers that pass no indices get the quad's fixed list for a fill or for an outline.
  if (indices.empty()) {
    indices = fillMode == TriangleFillMode::Fill ? std::span<const std::uint16_t>(kItemFillIndices)
                                                 : std::span<const std::uint16_t>(kItemStrokeIndices);
  }
  encoder->drawIndexedPrimitives(primitiveType, indices);
  // The encoder above was opened with the old action, so this affects the next one. A pass that
  // starts by clearing thus clears once, for the first item that really draws, and later items
  // keep what is there. An item that returned early leaves the clear to the next.
  pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Load;
  encoder->endEncoding();
  didPerformLastDrawRequest_ = true;
}

// The reference is still used after this guard is gone. renderUsingVertices holds the lock itself
// while it uses it, which keeps a rebuild from changing the text underneath.
const std::string& CVNCGItem::drawLabel() {
  std::lock_guard guard(itemPropertyLock_);
  // Cleared before the name is read, so a rename meanwhile marks it again.
  if (drawLabelIsStale_.exchange(false)) drawLabel_ = "Draw item " + displayName() + " (" + CGItemTypeKey() + ")";
  return drawLabel_;
}

void CVNCGItem::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  std::lock_guard guard(itemPropertyLock_);
  // Each out pointer may be null and is then skipped, so a caller can ask for just one of the
  // three.
  if (texture != nullptr) *texture = gpuState().texture;
  if (sampler != nullptr) *sampler = samplerState();
  if (pipeline != nullptr) {
    *pipeline = context && context->isThumbnailContext() ? thumbnailRenderPipelineState() : renderPipelineState();
  }
}

void CVNCGItem::setVerticesDataInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder,
                                                      std::span<const ItemVertex> vertices) {
  // Slot 0 carries the vertices and slot 1 the uniforms; renderUsingVertices fills slot 1 right
  // after this.
  encoder.setVertexBytes(vertices.data(), vertices.size_bytes(), 0);
}

void CVNCGItem::setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder, float opacity) {
  ItemFragmentUniforms uniforms;
  // The caller's value, not transform_.opacity, so that renderSelection can draw the picture at
  // half strength.
  uniforms.opacity = opacity;
  uniforms.invertRB = shouldInvertRB() ? 1 : 0;
  uniforms.widthRatio = texturePixelFormat_ == platform::media::kPixelFormat422YpCbCr10 ? 1.5f : 1.0f;
  uniforms.texturePixelFormat = texturePixelFormat_;
  encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
}

// updateFrameRect sets the selection back to the frame, so for a selectable item the two differ
// only after setSelectionRect has moved the outline on its own.
bool CVNCGItem::shouldRenderTextureWhenRenderingSelection() const { return frame() != selectionRect(); }

// The question goes up to the topmost parent, so children shift with the outline of their group.
// Example: a top item with its frame at x 100 and its selection at x 130 gives 30 for itself and
// its children.
foundation::Point CVNCGItem::selectionTranslation() const {
  if (superItem_ != nullptr) return superItem_->selectionTranslation();
  std::lock_guard guard(itemPropertyLock_);
  return {geometry_.selectionRect.origin.x - geometry_.frame.origin.x,
          geometry_.selectionRect.origin.y - geometry_.frame.origin.y};
}

foundation::Rect CVNCGItem::selectionScissorBox() const {
  foundation::Rect box = scissorBox();
  // This value marks the absence of a box. Shifted, it would no longer compare equal and would be
  // taken for a real one.
  if (box == kNoScissorBox) return box;
  const foundation::Point translation = selectionTranslation();
  box.origin.x += translation.x;
  box.origin.y += translation.y;
  return box;
}

void CVNCGItem::renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                platform::gpu::RenderPassDescriptor& pass) {
  const auto masking = maskingItem();
  if (masking && !shouldRenderInMaskingTexture() && masking->shouldRenderAtTime(masking->readyForTime())) return;
  std::lock_guard guard(itemPropertyLock_);
  // Says where to clip. Whether to clip is still decided by shouldApplyScissor from the unshifted
  // box.
  const foundation::Rect box = selectionScissorBox();
  const ItemQuad vertices = selectionVertices_;
  // While the editor resizes, the picture follows the outline at half opacity.
  if (shouldRenderTextureWhenRenderingSelection()) {
    renderUsingVertices(context, buffer, pass, vertices, {}, TriangleFillMode::Fill, PrimitiveType::TriangleStrip,
                        0.5f, nullptr, modelViewMatrix(), box);
  }
  // Drawn last, so the outline lies on top of the half-opaque picture.
  renderUsingVertices(context, buffer, pass, vertices, {}, TriangleFillMode::Lines, PrimitiveType::LineStrip, 1.0f,
                      selectionRenderPipelineState(), modelViewMatrix(), box);
}

// Links both sides: this item learns what it masks, and the other learns its mask. The item's own
// lock is released before the other items are called, so two items being linked to each other
// cannot wait on each other's locks here.
void CVNCGItem::setMaskOfItem(std::shared_ptr<CVNCGItem> item) {
  std::shared_ptr<CVNCGItem> previous;
  {
    std::lock_guard guard(itemPropertyLock_);
    if (item == maskOfItem_) return;
    previous = maskOfItem_;
    maskOfItem_ = item;
    ItemGpuState& gpu = gpuState();
    if (!item) {
      gpu.maskingPass.reset();
    } else if (!gpu.maskingPass) {
      // Kept when the mask moves on to another item. The target texture is not set here but at
      // each draw, once the copy is known.
      gpu.maskingPass = std::make_unique<platform::gpu::RenderPassDescriptor>();
      auto& attachment = gpu.maskingPass->colorAttachments[0];
      attachment.loadAction = platform::gpu::LoadAction::Load;
      attachment.clearColor = {0, 0, 0, 0};
      attachment.storeAction = platform::gpu::StoreAction::Store;
    }
  }
  // The item masked before would otherwise skip its own draw for good.
  if (previous && previous->maskingItem().get() == this) previous->setMaskingItem(nullptr);
  // Needs this item to be owned by a shared_ptr already.
  if (item) item->setMaskingItem(shared_from_this());
}

// Sets one side of the link only. Use setMaskOfItem on the mask to keep both sides in step.
void CVNCGItem::setMaskingItem(const std::shared_ptr<CVNCGItem>& item) {
  std::lock_guard guard(itemPropertyLock_);
  maskingItem_ = item;
}

}  // namespace graphics::items
