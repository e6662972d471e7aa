#include "platform/gpu/RenderCommandEncoder.h"

#include <GL/glcorearb.h>

#include <cstring>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/GlState.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {
namespace {

constexpr std::size_t kVertexStride = 48;
// Every parameter block is bound at this size, zero past what was set, so a
// block the caller left out reads as zeros.
constexpr std::size_t kBlockSize = 256;

GLenum glBlendFactor(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::SourceAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestinationAlpha: return GL_DST_ALPHA;
  }
  return GL_ONE;
}

GLenum glPrimitive(PrimitiveType type) {
  switch (type) {
    case PrimitiveType::Line: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::Triangle: return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
  }
  return GL_TRIANGLE_STRIP;
}

std::vector<std::uint8_t> copied(const void* bytes, std::size_t length) {
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  return bytes == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(begin, begin + length);
}

void bindBlock(std::uint32_t buffer, std::uint32_t binding, const std::vector<std::uint8_t>& bytes) {
  std::uint8_t block[kBlockSize] = {};
  if (!bytes.empty()) std::memcpy(block, bytes.data(), std::min(bytes.size(), kBlockSize));
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  glBufferData(GL_UNIFORM_BUFFER, kBlockSize, block, GL_STREAM_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
}

}  // namespace

RenderCommandEncoder::RenderCommandEncoder(CommandBuffer& buffer, const RenderPassDescriptor& pass) : buffer_(buffer) {
  if (const auto& first = pass.colorAttachments[0].texture) {
    targetWidth_ = storedWidth(first->pixelFormat(), first->width());
    targetHeight_ = first->height();
  }
  buffer_.record([pass](detail::GlState& state, std::string* error) {
    glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
    GLenum drawBuffers[kMaxColorAttachments] = {};
    for (std::size_t index = 0; index < kMaxColorAttachments; ++index) {
      const auto& attachment = pass.colorAttachments[index];
      const GLuint name = attachment.texture ? attachment.texture->glNameForUse() : 0;
      glFramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index), GL_TEXTURE_2D, name, 0);
      drawBuffers[index] = name != 0 ? static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index) : GL_NONE;
    }
    glDrawBuffers(static_cast<GLsizei>(kMaxColorAttachments), drawBuffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      *error = "The render pass's attachments cannot be drawn into";
      return false;
    }
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (std::size_t index = 0; index < kMaxColorAttachments; ++index) {
      const auto& attachment = pass.colorAttachments[index];
      if (!attachment.texture || attachment.loadAction != LoadAction::Clear) continue;
      const GLfloat colour[4] = {static_cast<GLfloat>(attachment.clearColor.red),
                                 static_cast<GLfloat>(attachment.clearColor.green),
                                 static_cast<GLfloat>(attachment.clearColor.blue),
                                 static_cast<GLfloat>(attachment.clearColor.alpha)};
      glClearBufferfv(GL_COLOR, static_cast<GLint>(index), colour);
    }
    return true;
  });
}

void RenderCommandEncoder::setVertexBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (index == 0) {
    draw_.vertices = copied(bytes, length);
  } else if (index <= kMaxBufferIndex) {
    draw_.vertexBlocks[index] = copied(bytes, length);
  }
}

void RenderCommandEncoder::setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (index <= kMaxBufferIndex) draw_.fragmentBlocks[index] = copied(bytes, length);
}

void RenderCommandEncoder::setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) {
  if (index < kMaxFragmentTextures) draw_.textures[index] = std::move(texture);
}

void RenderCommandEncoder::setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) {
  if (index < kMaxFragmentTextures) draw_.samplers[index] = std::move(sampler);
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) {
  if (ended_) return;
  const Viewport viewport = draw_.viewport.value_or(
      Viewport{0, 0, static_cast<double>(targetWidth_), static_cast<double>(targetHeight_), 0, 1});
  buffer_.record([draw = draw_, viewport, type, vertexStart, vertexCount](detail::GlState& state, std::string* error) {
    if (!draw.pipeline) {
      *error = "A draw had no pipeline";
      return false;
    }
    if (draw.vertices.size() < (vertexStart + vertexCount) * kVertexStride) {
      *error = "A draw had fewer vertices than it asked for";
      return false;
    }
    glUseProgram(draw.pipeline->glProgram());
    const ColorAttachmentDescriptor& blend = draw.pipeline->descriptor().colorAttachments[0];
    if (blend.blendingEnabled) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(glBlendFactor(blend.sourceRGBBlendFactor), glBlendFactor(blend.destinationRGBBlendFactor),
                          glBlendFactor(blend.sourceAlphaBlendFactor), glBlendFactor(blend.destinationAlphaBlendFactor));
    } else {
      glDisable(GL_BLEND);
    }
    glViewport(static_cast<GLint>(viewport.originX), static_cast<GLint>(viewport.originY),
               static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));
    // Window y 0 is row 0, the top, so the rectangle needs no flipping.
    if (draw.scissor) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(static_cast<GLint>(draw.scissor->x), static_cast<GLint>(draw.scissor->y),
                static_cast<GLsizei>(draw.scissor->width), static_cast<GLsizei>(draw.scissor->height));
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    glPolygonMode(GL_FRONT_AND_BACK, draw.fillMode == TriangleFillMode::Lines ? GL_LINE : GL_FILL);
    glBindVertexArray(state.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, state.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(draw.vertices.size()), draw.vertices.data(), GL_STREAM_DRAW);
    const GLint componentCounts[4] = {4, 4, 2, 2};
    const std::size_t offsets[4] = {0, 16, 32, 40};
    for (GLuint attribute = 0; attribute < 4; ++attribute) {
      glEnableVertexAttribArray(attribute);
      glVertexAttribPointer(attribute, componentCounts[attribute], GL_FLOAT, GL_FALSE, kVertexStride,
                            reinterpret_cast<const void*>(offsets[attribute]));
    }
    for (std::size_t index = 1; index <= kMaxBufferIndex; ++index) {
      const auto binding = static_cast<std::uint32_t>(detail::kVertexBlockBinding + index);
      bindBlock(state.uniformBuffers[binding], binding, draw.vertexBlocks[index]);
    }
    for (std::size_t index = 0; index <= kMaxBufferIndex; ++index) {
      const auto binding = static_cast<std::uint32_t>(detail::kFragmentBlockBinding + index);
      bindBlock(state.uniformBuffers[binding], binding, draw.fragmentBlocks[index]);
    }
    for (std::size_t unit = 0; unit < kMaxFragmentTextures; ++unit) {
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
      const auto& texture = draw.textures[unit];
      glBindTexture(GL_TEXTURE_2D, texture ? texture->glNameForUse() : 0);
      const auto& sampler = draw.samplers[unit] ? draw.samplers[unit] : draw.samplers[0];
      glBindSampler(static_cast<GLuint>(unit), sampler ? sampler->glNameForUse() : 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glDrawArrays(glPrimitive(type), static_cast<GLint>(vertexStart), static_cast<GLsizei>(vertexCount));
    return true;
  });
}

void RenderCommandEncoder::endEncoding() {
  if (ended_) return;
  ended_ = true;
  buffer_.record([](detail::GlState&, std::string*) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
  });
}

}  // namespace platform::gpu
