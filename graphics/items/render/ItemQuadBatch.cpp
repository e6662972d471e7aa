/*
 * Gathers the quads of items within one parent into as few indexed draws as their order and state
 * allow. An added item has its quad moved into the parent's space and its state collected in a
 * key; while that key matches the waiting one, vertices and indices pile up, and a different key
 * flushes them first. A pass opens with the first flush and stays open for later ones until a lone
 * item, a dropped scissor or the finish ends it. When describing, the same path notes draws and
 * opens no pass.
 */
#include "graphics/items/render/ItemQuadBatch.h"

#include <limits>
#include <utility>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

namespace {

// 16-bit indices: the vertices one draw can name.
constexpr std::size_t kMaxVerticesPerDraw = std::numeric_limits<std::uint16_t>::max() + std::size_t{1};
// A quad (bottom-left, top-left, bottom-right, top-right) as the two
// triangles its strip draws.
constexpr std::uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 1, 3};

// The item's quad within its parent, or none when its local matrix takes it
// out of the parent's plane (a turn about x or y, a depth): only a flat
// placement moves every point the way the shaders would.
std::optional<ItemQuad> placedInParent(const CVNCGItem& item) {
  if (item.vertexCount() != kItemQuadVertexCount) return std::nullopt;
  ItemQuad quad = item.vertices();
  const foundation::Matrix4x4 local = item.localMatrix();
  // Only x and y are replaced; the other two components of the position stay the vertex's own.
  // With a local shift of (10, 5) the corner (2, 3) becomes (12, 8).
  for (ItemVertex& vertex : quad) {
    const foundation::Vector4 point = local * foundation::Vector4{vertex.position[0], vertex.position[1], 0, 1};
    if (point[2] != 0 || point[3] != 1) return std::nullopt;
    vertex.position = {point[0], point[1], vertex.position[2], vertex.position[3]};
  }
  return quad;
}

bool drawsAlone(const CVNCGItem& item) {
  return item.maskOfItem() || item.maskingItem() || item.grayScaleMapItem() ||
         item.renderer().shouldRenderInMaskingTexture() ||
         item.renderer().triangleFillMode() != static_cast<std::uint64_t>(platform::gpu::TriangleFillMode::Fill);
}

}  // namespace

ItemQuadBatch::ItemQuadBatch(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                             platform::gpu::RenderPassDescriptor& pass, const CVNCGItem& parent)
    : context_(context), buffer_(&buffer), pass_(&pass), target_(drawingSize(pass)), parent_(parent),
      parentMatrix_(parent.modelViewMatrix()) {}

ItemQuadBatch::ItemQuadBatch(ItemDrawingDescription& description, const CVNCGItem& parent)
    : context_(description.context()), description_(&description), target_(description.targetSize()),
      parent_(parent), parentMatrix_(parent.modelViewMatrix()) {}

ItemQuadBatch::~ItemQuadBatch() { finish(); }

void ItemQuadBatch::add(CVNCGItem& item, const std::optional<SharedTexture>& shared) {
  if (item.isHidden() || !item.shouldRenderAtTime(item.readyForTime())) return;
  // This test comes before the item's lock is taken, whereas the drawAlone further down runs with
  // it held.
  if (drawsAlone(item)) return drawAlone(item);
  std::lock_guard guard(item.itemPropertyLock());
  if (!item.shouldRender()) return;
  std::optional<ItemQuad> quad = placedInParent(item);
  if (!quad) return drawAlone(item);
  DrawKey key;
  if (item.shouldApplyScissor()) {
    key.scissor = scissorInTarget(context_, item.scissorBox(), target_);
    // Nothing of the item is left inside the target. It has to stop here, since a key with no
    // scissor means an unclipped draw.
    if (!key.scissor) return;
  }
  // The item's own drawing is uploaded before its texture is fetched below; with a shared texture
  // that one is not sampled, so the upload is skipped.
  if (!shared) {
    if (const auto drawing = item.renderer().coreGraphicContext()) drawing->uploadIfDirty();
  }
  item.getTextureSamplerStateRenderPipelineState(&key.texture, &key.sampler, &key.pipeline, context_);
  // An item that never had a pipeline draws nothing.
  if (!key.pipeline) return;
  if (key.sampler) key.samplerDescriptor = key.sampler->descriptor();
  key.uniforms = baseFragmentUniforms(item, item.opacity());
  // Maps the item's 0 to 1 coordinates into the region. With a region starting at 100 and 50 wide
  // in a texture 400 wide, u = 0.5 becomes (100 + 25) / 400 = 0.3125.
  if (shared) {
    key.texture = shared->texture;
    const double width = static_cast<double>(shared->texture->width());
    const double height = static_cast<double>(shared->texture->height());
    const foundation::Rect& region = shared->region;
    for (ItemVertex& vertex : *quad) {
      auto& [u, v] = vertex.textureCoordinate;
      u = static_cast<float>((region.origin.x + u * region.size.width) / width);
      v = static_cast<float>((region.origin.y + v * region.size.height) / height);
    }
  }
  // The flush must come before the new vertices are appended, or they would be drawn with the old
  // key. The limit of 65536 vertices is 16384 quads, whose last index, 65535, still fits 16 bits.
  if (key_ && (!sameDraw(*key_, key) || vertices_.size() + quad->size() > kMaxVerticesPerDraw)) encodeDraw();
  if (!key_) key_ = std::move(key);
  // Read after any flush, so indices start from 0 again in a new draw. The second quad of a draw
  // has first = 4 and gives 4, 5, 6, 6, 5, 7.
  const auto first = static_cast<std::uint16_t>(vertices_.size());
  vertices_.insert(vertices_.end(), quad->begin(), quad->end());
  for (const std::uint16_t index : kQuadTriangles) indices_.push_back(static_cast<std::uint16_t>(first + index));
}

void ItemQuadBatch::drawAlone(CVNCGItem& item) {
  endPass();
  if (description_) return item.describe(*description_);
  item.render(context_, *buffer_, *pass_);
}

void ItemQuadBatch::finish() { endPass(); }

bool ItemQuadBatch::sameDraw(const DrawKey& a, const DrawKey& b) {
  // Samplers are compared by descriptor, so items with separate but equal sampler states can still
  // share a draw.
  return a.texture == b.texture && a.pipeline == b.pipeline && a.samplerDescriptor == b.samplerDescriptor &&
         a.scissor == b.scissor && a.uniforms == b.uniforms;
}

void ItemQuadBatch::encodeDraw() {
  if (!key_) return;
  // The key is taken out first because endPass below calls back into this method, which then
  // returns at once and leaves the waiting vertices for this draw.
  DrawKey key = *std::exchange(key_, std::nullopt);
  if (description_) {
    description_->noteDraw({vertices_, indices_, parentMatrix_, key.scissor, platform::gpu::TriangleFillMode::Fill,
                            platform::gpu::PrimitiveType::Triangle, key.pipeline, key.sampler, {key.texture, nullptr},
                            key.uniforms});
    vertices_.clear();
    indices_.clear();
    return;
  }
  // A pass cannot stop clipping: a draw not clipped after one that was needs a pass of its own.
  if (encoder_ && encoderScissor_ && !key.scissor) endPass();
  if (!encoder_) {
    encoder_ = buffer_->renderCommandEncoder(*pass_);
    encoder_->setLabel("Draw items of " + parent_.displayName() + " (" + parent_.CGItemTypeKey() + ")");
    encoder_->setViewport(context_ ? context_->viewport() : platform::gpu::Viewport{0, 0, 0, 0, 0, 0});
    engine::render::ShaderVertexBlock vertexUniforms;
    // The vertices already lie in the parent's space, so one matrix serves the whole pass.
    vertexUniforms.matrix = (context_ ? context_->projectionMatrix() : foundation::Matrix4x4{}) * parentMatrix_;
    encoder_->setVertexBytes(&vertexUniforms, sizeof vertexUniforms, 1);
    // A new pass starts unclipped, so the next scissor has to be set even if it equals the last
    // one.
    encoderScissor_.reset();
  }
  if (key.scissor && key.scissor != encoderScissor_) {
    encoder_->setScissorRect(*key.scissor);
    encoderScissor_ = key.scissor;
  }
  if (key.texture) {
    encoder_->setFragmentSamplerState(key.sampler, 0);
    encoder_->setFragmentTexture(key.texture, 0);
  }
  encoder_->setVertexBytes(vertices_.data(), vertices_.size() * sizeof(ItemVertex), 0);
  encoder_->setFragmentBytes(&key.uniforms, sizeof key.uniforms, 0);
  encoder_->setRenderPipelineState(key.pipeline);
  encoder_->setTriangleFillMode(platform::gpu::TriangleFillMode::Fill);
  encoder_->drawIndexedPrimitives(platform::gpu::PrimitiveType::Triangle, indices_);
  // Passes opened later from this descriptor, a lone item's included, must keep what has been
  // drawn instead of clearing it.
  pass_->colorAttachments[0].loadAction = platform::gpu::LoadAction::Load;
  vertices_.clear();
  indices_.clear();
}

void ItemQuadBatch::endPass() {
  // Flushing may itself open the pass, so the encoder is tested only afterwards.
  encodeDraw();
  if (!encoder_) return;
  encoder_->endEncoding();
  encoder_ = nullptr;
}

}  // namespace graphics::items
