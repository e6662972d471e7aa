/*
 * Flattens a sequence of GPU commands into one run of bytes, so that telling two drawings apart is
 * a plain comparison of vectors. Each recording call appends a step tag and then its arguments in
 * a fixed order, with a count in front of data of varying length. Objects compared by identity go
 * to a second list, and the bytes hold only their position in it. Both lists take part in the
 * comparison and are cleared together, since a position means nothing without the list it points
 * into.
 */
#include "graphics/projects/render/DrawingTrace.h"

#include <type_traits>

#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace graphics::projects::render {

// Each entry starts with what it is, so that two different sequences never
// read as the same bytes.
enum class DrawingTrace::Step : std::uint8_t {
  Pass = 1,
  Pipeline,
  Viewport,
  Scissor,
  FillMode,
  VertexBytes,
  FragmentBytes,
  FragmentTexture,
  FragmentSampler,
  Draw,
  DrawIndexed,
  EndPass,
};

void DrawingTrace::clear() {
  bytes_.clear();
  objects_.clear();
}

template <typename Value>
void DrawingTrace::append(const Value& value) {
  // Scalars alone: a structure's padding would hold whatever was there.
  static_assert(std::is_scalar_v<Value>);
  const auto* first = reinterpret_cast<const std::uint8_t*>(&value);
  bytes_.insert(bytes_.end(), first, first + sizeof value);
}

// A null object is stored too and takes a place. A null pipeline followed by sampler A, and
// pipeline A followed by a null sampler, both write places 0 and 1, but the lists {null, A} and
// {A, null} still differ.
void DrawingTrace::appendObject(std::shared_ptr<const void> object) {
  // Its place among the objects, so that a missing one shifts no other.
  append(objects_.size());
  objects_.push_back(std::move(object));
}

void DrawingTrace::appendBytes(Step step, const void* bytes, std::size_t length, std::size_t index) {
  append(step);
  append(index);
  // A null pointer counts as zero bytes whatever length came with it, so nothing is read through
  // it.
  const std::size_t kept = bytes ? length : 0;
  append(kept);
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  if (kept > 0) bytes_.insert(bytes_.end(), first, first + kept);
}

void DrawingTrace::pass(const platform::gpu::RenderPassDescriptor& pass) {
  append(Step::Pass);
  for (const auto& attachment : pass.colorAttachments) {
    appendObject(attachment.texture);
    append(attachment.loadAction);
    append(attachment.storeAction);
    const auto& colour = attachment.clearColor;
    // Numbers are compared by their bits, so 0.0 and -0.0 count as a change although they are
    // equal as values.
    for (const double component : {colour.red, colour.green, colour.blue, colour.alpha}) append(component);
  }
}

void DrawingTrace::pipeline(const std::shared_ptr<platform::gpu::RenderPipelineState>& pipeline) {
  append(Step::Pipeline);
  appendObject(pipeline);
}

void DrawingTrace::viewport(const platform::gpu::Viewport& viewport) {
  append(Step::Viewport);
  for (const double value :
       {viewport.originX, viewport.originY, viewport.width, viewport.height, viewport.znear, viewport.zfar})
    append(value);
}

void DrawingTrace::scissor(const platform::gpu::ScissorRect& rect) {
  append(Step::Scissor);
  for (const std::size_t value : {rect.x, rect.y, rect.width, rect.height}) append(value);
}

void DrawingTrace::fillMode(platform::gpu::TriangleFillMode mode) {
  append(Step::FillMode);
  append(mode);
}

void DrawingTrace::vertexBytes(const void* bytes, std::size_t length, std::size_t index) {
  appendBytes(Step::VertexBytes, bytes, length, index);
}

void DrawingTrace::fragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  appendBytes(Step::FragmentBytes, bytes, length, index);
}

// Unlike pipelines and samplers, the texture adds nothing to the object list and is not kept alive
// by the trace; a missing one is written as 0.
void DrawingTrace::fragmentTexture(const std::shared_ptr<platform::gpu::Texture>& texture, std::size_t index) {
  append(Step::FragmentTexture);
  append(index);
  // By what it holds: a texture filled again since is drawn again. Stamps are never reused, so none is held.
  append(texture ? texture->contentStamp() : std::uint64_t{0});
}

void DrawingTrace::fragmentSampler(const std::shared_ptr<platform::gpu::SamplerState>& sampler, std::size_t index) {
  append(Step::FragmentSampler);
  append(index);
  appendObject(sampler);
}

void DrawingTrace::draw(platform::gpu::PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) {
  append(Step::Draw);
  append(type);
  append(vertexStart);
  append(vertexCount);
}

void DrawingTrace::drawIndexed(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices) {
  append(Step::DrawIndexed);
  append(type);
  // The count comes before the indices because nothing marks their end.
  append(indices.size());
  for (const std::uint16_t index : indices) append(index);
}

void DrawingTrace::endPass() { append(Step::EndPass); }

}  // namespace graphics::projects::render
