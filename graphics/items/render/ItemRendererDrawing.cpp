// ItemRenderer: the drawing operation (the one place an item encodes a
// draw), the editor's selection outline and masks.
#include "graphics/items/render/ItemRenderer.h"

#include <algorithm>
#include <cmath>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/YCbCrEncoding.h"

namespace graphics::items {

namespace {

namespace pm = platform::media;
using platform::gpu::PrimitiveType;
using platform::gpu::TriangleFillMode;

// Takes the projection's place in renderUsingVertices when a draw comes without a context; the
// viewport is zero-sized in that case too.
constexpr foundation::Matrix4x4 kZeroMatrix{};

}  // namespace

foundation::Size drawingSize(const platform::gpu::RenderPassDescriptor& pass) {
  const auto& target = pass.colorAttachments[0].texture;
  if (!target) return {};
  return {static_cast<double>(target->width()), static_cast<double>(target->drawingHeight())};
}

std::optional<platform::gpu::ScissorRect> scissorInTarget(const engine::CVNGraphicContext* context,
                                                          foundation::Rect box, foundation::Size target) {
  // Without a context the box stays empty and falls to the one-pixel test below, so an item that
  // applies a scissor then draws nothing.
  const foundation::Rect r = context ? context->scissorRectFromNaturalBox(box) : foundation::Rect{};
  // NaN and infinity have to go before the casts at the end: converting such a double to an
  // integer is undefined behaviour.
  if (!foundation::isFinite(r)) return std::nullopt;
  // Edges move outward so a partly covered pixel is kept, then are cut to the target. With a
  // 1920-wide target, x = -5.5 and width 100 give minX = 0 and maxX = ceil(94.5) = 95, a scissor
  // 95 pixels wide.
  const double minX = std::max(std::floor(r.origin.x), 0.0);
  const double minY = std::max(std::floor(r.origin.y), 0.0);
  const double maxX = std::min(std::ceil(r.origin.x + r.size.width), target.width);
  const double maxY = std::min(std::ceil(r.origin.y + r.size.height), target.height);
  // Also catches a box wholly outside the target, where the difference turns negative: x = 2000
  // against a width of 1920 gives 1920 - 2000 = -80, which must not reach the unsigned cast.
  if (maxX - minX < 1 || maxY - minY < 1) return std::nullopt;
  return platform::gpu::ScissorRect{static_cast<std::size_t>(minX), static_cast<std::size_t>(minY),
                                    static_cast<std::size_t>(maxX - minX), static_cast<std::size_t>(maxY - minY)};
}

// The mask's picture copied, texel for texel, into a texture of its own that
// the masked item is then drawn into: drawn into the picture itself, the mask
// would lose it after one frame, and a translucent item would fade frame by
// frame. None when the copy cannot be made (the mask then draws unmasked).
std::shared_ptr<platform::gpu::Texture> ItemRenderer::copiedForMasking(
    const std::shared_ptr<platform::gpu::Texture>& picture, ItemCommandBuffer& buffer) {
  if (!device_ || !picture) return nullptr;
  // A reference to the member, so the texture made below is kept and used again on later frames
  // while the picture's size and pixel format stay the same.
  auto& copy = maskingTexture_;
  if (!copy || copy->width() != picture->width() || copy->height() != picture->height() ||
      copy->pixelFormat() != picture->pixelFormat()) {
    // Let go before the new one is made: if that fails, no copy of the wrong size stays behind and
    // the next draw tries again.
    copy.reset();
    auto made = device_->newRenderTarget(picture->pixelFormat(), picture->width(), picture->height(), "Mask copy");
    if (!made) return nullptr;
    copy = made.value();
  }
  const auto manager = engine::CVNMetalShaderManager::sharedShaderManager();
  if (!manager) return nullptr;
  platform::gpu::RenderPipelineDescriptor descriptor;
  descriptor.label = "Mask copy";
  descriptor.vertexFunction = manager->functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction = manager->functionWithName("passThrough2DTextureFragmentShader");
  // A pipeline's attachment format has to match the texture it draws into. The copy was made in
  // the picture's format, so this one value fits both.
  descriptor.colorAttachments[0].pixelFormat = picture->pixelFormat();
  auto pipeline = device_->newRenderPipelineState(descriptor);
  if (!pipeline) return nullptr;
  // Kept after the first copy, since it depends on nothing in the picture and so outlasts a change
  // of size or format.
  if (!maskCopySampler_) maskCopySampler_ = device_->newSamplerState({});
  platform::gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = copy;
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("Copy mask");
  encoder->setRenderPipelineState(pipeline.value());
  encoder->setViewport({0, 0, static_cast<double>(copy->width()), static_cast<double>(copy->height()), 0, 1});
  // The whole target in clip space, texture row 0 at its top.
  ItemQuad quad{};
  // Each row is clip x, clip y, then texture u, v, in strip order: bottom left, top left, bottom
  // right, top right. Clip y points up while texture rows run down, so the corner at y = 1 takes v
  // = 0.
  const float corners[4][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 0}, {1, -1, 1, 1}, {1, 1, 1, 0}};
  for (std::size_t i = 0; i < quad.size(); ++i) {
    quad[i].position = {corners[i][0], corners[i][1], 0, 1};
    quad[i].color = {1, 1, 1, 1};
    quad[i].textureCoordinate = {corners[i][2], corners[i][3]};
  }
  encoder->setVertexBytes(quad.data(), sizeof quad, 0);
  engine::render::ShaderVertexBlock vertexUniforms;
  // The corners are already in clip space, so the vertex shader is told to leave them
  // untransformed.
  vertexUniforms.applyMatrix = 0;
  encoder->setVertexBytes(&vertexUniforms, sizeof vertexUniforms, 1);
  const engine::render::ShaderFragmentBlock fragmentUniforms;
  encoder->setFragmentBytes(&fragmentUniforms, sizeof fragmentUniforms, 0);
  encoder->setFragmentSamplerState(maskCopySampler_, 0);
  encoder->setFragmentTexture(picture, 0);
  encoder->drawIndexedPrimitives(PrimitiveType::TriangleStrip, kItemFillIndices);
  // Ended here because the masked item's draw into this copy opens an encoder of its own on the
  // same buffer next, and Metal allows one open encoder per command buffer.
  encoder->endEncoding();
  return copy;
}

bool ItemRenderer::drawsOwnQuad() const {
  if (item_.isHidden() || !item_.shouldRenderAtTime(item_.readyForTime())) return false;
  // A masked item is reached twice: by the ordinary pass and by its mask, which raises
  // shouldRenderInMaskingTexture around its call. With the mask on air only the second call draws;
  // with the mask off air the ordinary pass draws the item unmasked.
  const auto masking = item_.maskingItem();
  // While its mask is on air, the mask draws this item.
  return !masking || shouldRenderInMaskingTexture() || !masking->shouldRenderAtTime(masking->readyForTime());
}

// Null is a real answer here: drawOf then keeps the pipeline the item's own hook supplies.
std::shared_ptr<platform::gpu::RenderPipelineState> ItemRenderer::ownQuadPipeline() {
  return shouldRenderInMaskingTexture() ? renderPipelineStateForTransitions() : nullptr;
}

void ItemRenderer::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                          platform::gpu::RenderPassDescriptor& pass) {
  // Skipping the quad leaves didPerformLastDrawRequest_ as it was, since the reset sits in
  // renderUsingVertices. To learn about this very call, clear the flag beforehand.
  if (drawsOwnQuad()) renderQuad(context, buffer, pass, ownQuadPipeline());
}

// The counterpart of render and renderQuad: the same test, vertices, pipeline choice and matrix,
// with nothing encoded. A change to what those two pass on has to be made here as well, or the
// description stops matching the drawing.
void ItemRenderer::describe(ItemDrawingDescription& description) {
  if (!drawsOwnQuad()) return;
  std::lock_guard guard(lock());
  const ItemQuad vertices = item_.vertices();
  // Capped so the span over the local quad cannot run past its end, whatever count the item
  // reports.
  const std::size_t count = std::min<std::uint64_t>(item_.vertexCount(), vertices.size());
  describeUsingVertices(description, std::span(vertices.data(), count), {},
                        static_cast<TriangleFillMode>(triangleFillMode_), static_cast<PrimitiveType>(primitiveType_),
                        item_.opacity(), ownQuadPipeline(), item_.modelViewMatrix(), item_.scissorBox());
}

void ItemRenderer::renderQuad(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                              platform::gpu::RenderPassDescriptor& pass,
                              std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) {
  // Held from reading the vertices until the draw is encoded, so geometry, matrix and opacity
  // belong to one moment. The mutex is recursive, which lets renderUsingVertices take it again.
  std::lock_guard guard(lock());
  const ItemQuad vertices = item_.vertices();
  const std::size_t count = std::min<std::uint64_t>(item_.vertexCount(), vertices.size());
  renderUsingVertices(context, buffer, pass, std::span(vertices.data(), count), {},
                      static_cast<TriangleFillMode>(triangleFillMode_), static_cast<PrimitiveType>(primitiveType_),
                      item_.opacity(), std::move(pipeline), item_.modelViewMatrix(), item_.scissorBox());
}

std::optional<ItemDrawingDescription::Draw> ItemRenderer::drawOf(
    const engine::CVNGraphicContext* context, foundation::Size target, std::span<const ItemVertex> vertices,
    std::span<const std::uint16_t> indices, TriangleFillMode fillMode, PrimitiveType primitiveType, float opacity,
    std::shared_ptr<platform::gpu::RenderPipelineState> overridden, const foundation::Matrix4x4& matrix,
    foundation::Rect scissorBox) {
  // Off while a cairo surface waits for its first drawing, and after updateTexture refused its
  // size. Tested first, so no upload is done and no state built for a draw that will not happen.
  if (!item_.shouldRender()) return std::nullopt;
  ItemDrawingDescription::Draw draw;
  draw.vertices = vertices;
  // The caller's indices win. Otherwise a fill takes 0, 1, 2, 3, making triangles 0-1-2 and 1-2-3,
  // and an outline takes 0, 1, 3, 2, 0, because corners stored in strip order zigzag and 3 must
  // come before 2 to walk the edge.
  draw.indices = !indices.empty()                    ? indices
                 : fillMode == TriangleFillMode::Fill ? std::span<const std::uint16_t>(kItemFillIndices)
                                                      : std::span<const std::uint16_t>(kItemStrokeIndices);
  draw.modelView = matrix;
  draw.fillMode = fillMode;
  draw.primitiveType = primitiveType;
  if (item_.shouldApplyScissor()) {
    draw.scissor = scissorInTarget(context, scissorBox, target);
    // An empty result drops the draw. Going on with the scissor unset would do the reverse, as
    // renderUsingVertices takes that to mean no clipping.
    if (!draw.scissor) return std::nullopt;
  }
  if (coreGraphicContext_) coreGraphicContext_->uploadIfDirty();
  // Asked through the item, not this object, so a subclass's override decides. It runs even when a
  // pipeline is handed in, since the texture and sampler are still needed; only the pipeline is
  // replaced afterwards.
  item_.getTextureSamplerStateRenderPipelineState(&draw.textures[0], &draw.sampler, &draw.pipeline, context);
  if (overridden) draw.pipeline = std::move(overridden);
  // An item that never had a pipeline draws nothing (a draw without one would fail the whole frame).
  if (!draw.pipeline) return std::nullopt;
  // renderUsingVertices binds textures for fills alone. Clearing them here keeps a description
  // from listing resources an outline does not use.
  if (fillMode != TriangleFillMode::Fill) {
    draw.textures[0].reset();
    draw.sampler.reset();
  } else if (const auto grayScaleMap = item_.grayScaleMapItem()) {
    // May be null when the map has no texture yet; slot 1 is then left unbound and the draw goes
    // ahead.
    draw.textures[1] = grayScaleMap->renderer().texture();
  }
  // Read by the description. The encoding path sends its uniforms through the item's overridable
  // hook instead.
  draw.uniforms = baseFragmentUniforms(item_, opacity);
  return draw;
}

void ItemRenderer::renderUsingVertices(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                       platform::gpu::RenderPassDescriptor& pass,
                                       std::span<const ItemVertex> vertices, std::span<const std::uint16_t> indices,
                                       TriangleFillMode fillMode, PrimitiveType primitiveType, float opacity,
                                       std::shared_ptr<platform::gpu::RenderPipelineState> overriddenPipelineState,
                                       const foundation::Matrix4x4& matrix, foundation::Rect scissorBox) {
  // Cleared before any early return and set again only after the encoder has ended, so true means
  // this call really encoded a draw.
  didPerformLastDrawRequest_ = false;
  std::lock_guard guard(lock());
  const auto draw = drawOf(context, drawingSize(pass), vertices, indices, fillMode, primitiveType, opacity,
                           std::move(overriddenPipelineState), matrix, scissorBox);
  if (!draw) return;
  auto texture = draw->textures[0];
  if (const auto masked = item_.maskOfItem()) {
    // The masked item's pixels, times this item's alpha, replace a copy of this item's picture.
    if (auto copy = copiedForMasking(texture, buffer)) {
      if (!maskingPass_) {
        maskingPass_ = std::make_unique<platform::gpu::RenderPassDescriptor>();
        auto& attachment = maskingPass_->colorAttachments[0];
        // The pass is kept between frames and only its texture changes. Load keeps the copied
        // picture under the masked item, which needs its alpha.
        attachment.loadAction = platform::gpu::LoadAction::Load;
        attachment.clearColor = {0, 0, 0, 0};
        attachment.storeAction = platform::gpu::StoreAction::Store;
      }
      // Raised around the nested call alone. It lets the masked item past drawsOwnQuad, which
      // would refuse it while this mask is on air, and selects the transitions pipeline.
      masked->renderer().setShouldRenderInMaskingTexture(true);
      maskingPass_->colorAttachments[0].texture = copy;
      // Must finish before this item's own encoder is opened below. It also runs with this item's
      // lock held and takes the masked item's, so the lock order is mask first, then masked.
      masked->render(context, buffer, *maskingPass_);
      masked->renderer().setShouldRenderInMaskingTexture(false);
      texture = std::move(copy);
    }
  }

  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel(drawLabel());
  encoder->setViewport(context ? context->viewport() : platform::gpu::Viewport{0, 0, 0, 0, 0, 0});
  if (draw->scissor) encoder->setScissorRect(*draw->scissor);
  if (fillMode == TriangleFillMode::Fill) {
    if (texture) {
      encoder->setFragmentSamplerState(draw->sampler, 0);
      encoder->setFragmentTexture(texture, 0);
    }
    if (draw->textures[1]) encoder->setFragmentTexture(draw->textures[1], 1);
    // Comes after the base bindings, so an item can add textures of its own or replace those in
    // slots 0 and 1.
    item_.setFragmentTextureInRenderCommandEncoder(*encoder);
  }
  setVerticesDataInRenderCommandEncoder(*encoder, vertices);
  engine::render::ShaderVertexBlock vertexUniforms;
  vertexUniforms.matrix = (context ? context->projectionMatrix() : kZeroMatrix) * matrix;
  encoder->setVertexBytes(&vertexUniforms, sizeof vertexUniforms, 1);
  item_.setFragmentUniformsInRenderCommandEncoder(*encoder, opacity);
  encoder->setRenderPipelineState(draw->pipeline);
  encoder->setTriangleFillMode(fillMode);
  encoder->drawIndexedPrimitives(primitiveType, draw->indices);
  // The first draw into a pass may clear the target; from then on its contents are loaded, so
  // later items add to the picture. As a draw that was dropped never gets here, the clear waits
  // for the first one that is encoded.
  pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Load;
  encoder->endEncoding();
  didPerformLastDrawRequest_ = true;
}

void ItemRenderer::describeUsingVertices(ItemDrawingDescription& description, std::span<const ItemVertex> vertices,
                                         std::span<const std::uint16_t> indices, TriangleFillMode fillMode,
                                         PrimitiveType primitiveType, float opacity,
                                         std::shared_ptr<platform::gpu::RenderPipelineState> overriddenPipelineState,
                                         const foundation::Matrix4x4& matrix, foundation::Rect scissorBox) {
  std::lock_guard guard(lock());
  const auto draw = drawOf(description.context(), description.targetSize(), vertices, indices, fillMode,
                           primitiveType, opacity, std::move(overriddenPipelineState), matrix, scissorBox);
  if (!draw) return;
  // The masked item is drawn into a copy of this item's picture: what it takes is this draw's too.
  if (const auto masked = item_.maskOfItem()) {
    // Collected apart with the same context, then merged before this item's draw is noted,
    // following the order in which renderUsingVertices encodes the two.
    ItemDrawingDescription drawnInto(description.context());
    masked->renderer().setShouldRenderInMaskingTexture(true);
    masked->describe(drawnInto);
    masked->renderer().setShouldRenderInMaskingTexture(false);
    description.takeRecordOf(drawnInto);
  }
  description.noteDraw(*draw);
}

const std::string& ItemRenderer::drawLabel() {
  std::lock_guard guard(lock());
  // The stamp is read before the name, so a rename meanwhile changes it again.
  const std::uint64_t stamp = item_.nameStamp();
  // The empty optional makes the first call build the label whatever the stamp's value, zero
  // included.
  if (!drawLabelStamp_ || *drawLabelStamp_ != stamp) {
    drawLabel_ = "Draw item " + item_.displayName() + " (" + item_.CGItemTypeKey() + ")";
    drawLabelStamp_ = stamp;
  }
  // Refers to the cached string, which a later call may rewrite, so the caller should hold the
  // item's lock while using it, as renderUsingVertices does.
  return drawLabel_;
}

void ItemRenderer::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  std::lock_guard guard(lock());
  // Each out pointer may be null, and what is not asked for is not built: a caller wanting only
  // the texture sets off no sampler or pipeline build.
  if (texture != nullptr) *texture = texture_;
  if (sampler != nullptr) *sampler = samplerState();
  if (pipeline != nullptr) {
    *pipeline = context && context->isThumbnailContext() ? thumbnailRenderPipelineState() : renderPipelineState();
  }
}

void ItemRenderer::setVerticesDataInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder,
                                                         std::span<const ItemVertex> vertices) {
  encoder.setVertexBytes(vertices.data(), vertices.size_bytes(), 0);
}

engine::render::ShaderFragmentBlock baseFragmentUniforms(const CVNCGItem& item, float opacity) {
  engine::render::ShaderFragmentBlock uniforms;
  uniforms.opacity = opacity;
  uniforms.invertRB = item.shouldInvertRB() ? 1 : 0;
  const std::uint32_t format = item.renderer().texturePixelFormat();
  // This format packs six pixels into four 32-bit words, and each word is one texel, so a texel
  // spans 6 / 4 = 1.5 pixels: a picture 1920 pixels wide is a texture 1280 wide.
  uniforms.horizontalRatio = format == pm::kPixelFormat422YpCbCr10 ? 1.5f : 1.0f;
  uniforms.sourceFormat = format;
  uniforms.colorMultiplier = 0;  // an item's picture is never planar
  // A Y'CbCr picture comes this far only when its size gives its matrix and range: others are made RGB first.
  const pm::PixelFormatDescription* description = pm::pixelFormatDescription(format);
  // An unknown format has no description, and an item may have no texture yet; the block then
  // keeps its default encoding. The local pointer keeps the texture alive between the test and the
  // call to height.
  if (const auto texture = item.renderer().texture(); texture && description && description->isYCbCr)
    uniforms.setYCbCrEncoding(pm::yCbCrEncoding(texture->height()));
  return uniforms;
}

void ItemRenderer::setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder,
                                                             float opacity) {
  // The same function fills the uniforms in drawOf, so for an item that keeps this hook the
  // description and the encoded draw agree.
  const auto uniforms = baseFragmentUniforms(item_, opacity);
  encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
}

void ItemRenderer::renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                   platform::gpu::RenderPassDescriptor& pass) {
  const auto masking = item_.maskingItem();
  // The mask rule of drawsOwnQuad, without its tests of the item's own hidden flag and time, so
  // these two do not suppress the outline here.
  if (masking && !shouldRenderInMaskingTexture() && masking->shouldRenderAtTime(masking->readyForTime())) return;
  std::lock_guard guard(lock());
  const foundation::Rect box = item_.selectionScissorBox();
  const ItemQuad vertices = item_.selectionVertices();
  // While the editor resizes, the picture follows the outline at half opacity.
  if (item_.shouldRenderTextureWhenRenderingSelection()) {
    // Drawn before the outline so the outline stays on top. The null pipeline means the item's
    // own, and the fixed opacity stands in place of the item's.
    renderUsingVertices(context, buffer, pass, vertices, {}, TriangleFillMode::Fill, PrimitiveType::TriangleStrip,
                        0.5f, nullptr, item_.modelViewMatrix(), box);
  }
  // Lines mode with no indices makes drawOf choose the closed stroke list, so all four edges are
  // drawn, and without a texture.
  renderUsingVertices(context, buffer, pass, vertices, {}, TriangleFillMode::Lines, PrimitiveType::LineStrip, 1.0f,
                      selectionRenderPipelineState(), item_.modelViewMatrix(), box);
}

}  // namespace graphics::items
