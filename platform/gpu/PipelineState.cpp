/*
 * Orders pipeline keys by the content that tells them apart, and ties GL programs and samplers to
 * the lifetime of their C++ owners. A program's name is handed in at construction, while a
 * sampler's is made on first use. The destructors make no GL calls but pass the name to the
 * display connection, so the last owner may go away on a thread without a context.
 */
#include "platform/gpu/PipelineState.h"

#include <GL/glcorearb.h>

#include <compare>
#include <tuple>
#include <utility>

#include "platform/gpu/DisplayConnection.h"

namespace platform::gpu {
namespace {

GLint glAddressMode(SamplerAddressMode mode) {
  switch (mode) {
    case SamplerAddressMode::Repeat: return GL_REPEAT;
    case SamplerAddressMode::ClampToBorderColor: return GL_CLAMP_TO_BORDER;
    case SamplerAddressMode::ClampToEdge: break;
  }
  return GL_CLAMP_TO_EDGE;
}

GLint glFilter(SamplerFilter filter) { return filter == SamplerFilter::Linear ? GL_LINEAR : GL_NEAREST; }

// GL packs both choices into one value: a Linear filter with a Nearest mip filter gives
// GL_LINEAR_MIPMAP_NEAREST, which blends texels within the single closest level.
GLint glMinFilter(SamplerFilter filter, SamplerMipFilter mipFilter) {
  const bool linear = filter == SamplerFilter::Linear;
  switch (mipFilter) {
    case SamplerMipFilter::Nearest: return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    case SamplerMipFilter::Linear: return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    case SamplerMipFilter::NotMipmapped: break;
  }
  return glFilter(filter);
}

}  // namespace

PipelineKey::PipelineKey(const RenderPipelineDescriptor& descriptor)
    : vertexFunction(descriptor.vertexFunction),
      fragmentFunction(descriptor.fragmentFunction),
      colorAttachments(descriptor.colorAttachments),
      sampleCount(descriptor.sampleCount) {}

namespace {

std::size_t hashOf(const std::shared_ptr<const Function>& function) { return function ? function->sourceHash() : 0; }

// Two separate functions with the same text count as equivalent, whatever their names. A missing
// function sorts before a present one, and two missing ones are caught by the first test.
std::weak_ordering bySource(const std::shared_ptr<const Function>& a, const std::shared_ptr<const Function>& b) {
  if (a == b) return std::weak_ordering::equivalent;
  if (!a || !b) return a ? std::weak_ordering::greater : std::weak_ordering::less;
  return a->source().compare(b->source()) <=> 0;
}

}  // namespace

// Goes from cheap to costly: the stored hashes, then the attachments and sample count, and the
// source text only when all of those tie. The text comparison must stay, or two different shaders
// with colliding hashes would be taken for the same pipeline.
bool operator<(const PipelineKey& a, const PipelineKey& b) {
  const auto hashes = std::pair(hashOf(a.vertexFunction), hashOf(a.fragmentFunction)) <=>
                      std::pair(hashOf(b.vertexFunction), hashOf(b.fragmentFunction));
  if (hashes != 0) return hashes < 0;
  const auto state = std::tie(a.colorAttachments, a.sampleCount) <=> std::tie(b.colorAttachments, b.sampleCount);
  if (state != 0) return state < 0;
  if (const auto vertex = bySource(a.vertexFunction, b.vertexFunction); vertex != 0) return vertex < 0;
  return bySource(a.fragmentFunction, b.fragmentFunction) < 0;
}

RenderPipelineState::RenderPipelineState(std::shared_ptr<detail::DisplayConnection> display,
                                         RenderPipelineDescriptor descriptor, std::uint32_t program)
    : display_(std::move(display)), descriptor_(std::move(descriptor)), program_(program) {}

RenderPipelineState::~RenderPipelineState() {
  display_->deleteLater(detail::DisplayConnection::ObjectKind::Program, program_);
}

SamplerState::~SamplerState() { display_->deleteLater(detail::DisplayConnection::ObjectKind::Sampler, name_); }

// Needs a current GL context on the calling thread. Callers that arrive together wait for the
// first to finish, and all get the same name.
std::uint32_t SamplerState::glNameForUse() {
  std::call_once(made_, [this] {
    glGenSamplers(1, &name_);
    glSamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, glMinFilter(descriptor_.minFilter, descriptor_.mipFilter));
    glSamplerParameteri(name_, GL_TEXTURE_MAG_FILTER, glFilter(descriptor_.magFilter));
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_S, glAddressMode(descriptor_.sAddressMode));
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_T, glAddressMode(descriptor_.tAddressMode));
    // Samplers are shared between contexts; the next context must see it made.
    glFlush();
  });
  return name_;
}

}  // namespace platform::gpu
