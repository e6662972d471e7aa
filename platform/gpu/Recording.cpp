/*
 * Keeps an ordered list of GPU work and later replays it as OpenGL calls. Recording makes no GL
 * call: an entry goes into the list for its kind, and a step naming that kind and the entry's
 * index goes into steps_. run walks the steps in order, and the pass it is in (its descriptor, the
 * rows its target holds and its drawing size) travels in a PassTarget from BeginPass through the
 * draws until EndPass resets it. The runners for passes, draws and read-backs share the
 * framebuffer, vertex array and buffers in GlState, so they set what they rely on again instead of
 * trusting what earlier steps left bound. They also add up passes, draws, texels and bytes in
 * GpuWork.
 */
#include "platform/gpu/Recording.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/gpu/GlState.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Regions.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu::detail {
namespace {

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
  // Reached only by a value outside the enumerators, as the switch has no default.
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

// Bytes past kBlockSize are dropped. glBufferData gives the buffer new contents for this draw,
// while draws already issued still see the old ones, so one buffer a binding is enough for the
// whole recording.
void bindBlock(std::uint32_t buffer, std::uint32_t binding, std::span<const std::uint8_t> bytes) {
  std::uint8_t block[kBlockSize] = {};
  // A block never set is all zeros (and has no bytes to copy from).
  if (!bytes.empty()) std::memcpy(block, bytes.data(), std::min(bytes.size(), kBlockSize));
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  glBufferData(GL_UNIFORM_BUFFER, kBlockSize, block, GL_STREAM_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
}

// What the vertex functions add to a vertex's window y (GL's, after the
// flip to row 0 at the top): y + adjust.x * y + adjust.y * w. Zero, the block
// left unset, changes nothing.
struct TargetRowsBlock {
  float adjust[2] = {0, 0};
};

// For a target holding one field's rows: the viewport's drawing row p (from
// its origin oy, h rows tall) is drawn at texture row (p - first - 0.5) / 2 +
// 0.5, so texture row j takes drawing row 2j + first at its centre; the
// viewport, set as given, stays in drawing rows.
TargetRowsBlock targetRowsBlock(const Viewport& viewport, DrawingRows rows) {
  // A viewport of no height would divide by zero below; written as a negated comparison, the test
  // also catches NaN.
  if (rows == DrawingRows::All || !(viewport.height > 0)) return {};
  const double first = rows == DrawingRows::Odd ? 1.0 : 0.0;
  // For odd rows, originY 0 and height 4, adjust is {-0.5, -0.625}. The centre of drawing row 1 is
  // p = 1.5, or y = -0.25 with w = 1; it becomes -0.25 + 0.125 - 0.625 = -0.75, which is 0.5 in
  // the viewport, the centre of texture row 0. Drawing row 3 lands on 1.5, the centre of texture
  // row 1.
  return {{-0.5f, static_cast<float>(-0.5 + (0.5 - viewport.originY - first) / viewport.height)}};
}

// The texels of a target holding `rows` that `rect` (drawing pixels) covers.
std::size_t heldTexels(const ScissorRect& rect, DrawingRows rows) {
  // A rectangle 10 wide over drawing rows 0 to 4 covers 30 texels of an even target (rows 0, 2, 4)
  // and 20 of an odd one (rows 1, 3).
  const ScissorRect held = heldRows(rect, rows);
  return held.width * held.height;
}

// The drawing pixels a viewport reaches, cut to `drawing`; none when it reaches none.
std::optional<ScissorRect> viewportWithin(const Viewport& viewport, const ScissorRect& drawing) {
  // Edges round outwards so partly covered pixels count. The origin is raised to 0 before the
  // cast, since a negative double has no defined std::size_t value: originX -10.5 with width 20
  // gives columns 0 to 9.
  const double left = std::max(0.0, std::floor(viewport.originX)), top = std::max(0.0, std::floor(viewport.originY));
  const double right = std::ceil(viewport.originX + viewport.width), bottom = std::ceil(viewport.originY + viewport.height);
  // Also turns away a viewport wholly left of or above the drawing, whose right or bottom is not
  // past 0, before the subtractions below.
  if (!(right > left && bottom > top)) return std::nullopt;
  return intersection({std::size_t(left), std::size_t(top), std::size_t(right - left), std::size_t(bottom - top)},
                      drawing);
}

// The texels a draw may write: its viewport, cut to its scissor and to each region of a limited pass.
std::size_t texelsDrawn(const Viewport& viewport, const std::optional<ScissorRect>& scissor,
                        const std::vector<ScissorRect>* limit, DrawingRows rows, const ScissorRect& drawing) {
  // Counts the area open to the draw, not what its primitives cover. Where regions overlap, the
  // shared texels count once for each region, just as the draw is issued once for each.
  auto reach = viewportWithin(viewport, drawing);
  if (reach && scissor) reach = intersection(*reach, *scissor);
  if (!reach) return 0;
  if (!limit) return heldTexels(*reach, rows);
  std::size_t texels = 0;
  for (const ScissorRect& region : *limit) {
    if (const auto cut = intersection(*reach, region)) texels += heldTexels(*cut, rows);
  }
  return texels;
}

}  // namespace

// The lists share one memory resource and do not own it, so it must outlive the recording.
Recording::Recording(std::pmr::memory_resource* frameMemory)
    : passes_(frameMemory), draws_(frameMemory), readBacks_(frameMemory), prepared_(frameMemory), steps_(frameMemory) {}
Recording::~Recording() = default;

// Steps hold indices rather than pointers because the lists may move their entries as they grow;
// an index stays right, as entries are only ever appended.
void Recording::beginPass(const RenderPassDescriptor& pass) {
  passes_.push_back(pass);
  steps_.push_back({Kind::BeginPass, static_cast<std::uint32_t>(passes_.size() - 1)});
}

// Copying the state shares its textures and pipeline but copies only the spans of its byte blocks,
// so the bytes themselves must last until run. The viewport given here is the one drawn with;
// state.viewport is not read when the draw runs.
void Recording::draw(const DrawState& state, const Viewport& viewport, PrimitiveType type, std::size_t vertexStart,
                     std::size_t vertexCount) {
  draws_.push_back({state, viewport, type, vertexStart, vertexCount});
  steps_.push_back({Kind::Draw, static_cast<std::uint32_t>(draws_.size() - 1)});
}

// The index is unused for this kind, as the step has no entry of its own.
void Recording::endPass() { steps_.push_back({Kind::EndPass, 0}); }

// The null memory is what tells runReadBack to fill the texture's own copy.
void Recording::synchronize(std::shared_ptr<Texture> texture) {
  readBacks_.push_back({std::move(texture), nullptr, {}});
  steps_.push_back({Kind::ReadBack, static_cast<std::uint32_t>(readBacks_.size() - 1)});
}

void Recording::prepare(std::shared_ptr<Texture> texture) {
  prepared_.push_back(std::move(texture));
  steps_.push_back({Kind::Prepare, static_cast<std::uint32_t>(prepared_.size() - 1)});
}

// The memory must not be null, or the step would run as a synchronize.
void Recording::readIntoMemory(std::shared_ptr<Texture> texture, std::shared_ptr<TextureMemory> memory) {
  readBacks_.push_back({std::move(texture), std::move(memory), {}});
  steps_.push_back({Kind::ReadBack, static_cast<std::uint32_t>(readBacks_.size() - 1)});
}

// An empty region list reads the whole texture, since runReadBack tells the two cases apart by
// that alone.
void Recording::readRegionsIntoMemory(std::shared_ptr<Texture> texture, std::vector<ScissorRect> regions,
                                      std::shared_ptr<TextureMemory> memory) {
  readBacks_.push_back({std::move(texture), std::move(memory), std::move(regions)});
  steps_.push_back({Kind::ReadBack, static_cast<std::uint32_t>(readBacks_.size() - 1)});
}

// Needs a valid work pointer throughout, and an error pointer for the message of a step that
// fails. Work done before the failure stays counted.
bool Recording::run(GlState& state, std::string* error, GpuWork* work) const {
  PassTarget running;
  for (const Step& step : steps_) {
    bool ran = true;
    switch (step.kind) {
      case Kind::BeginPass: {
        const RenderPassDescriptor& pass = passes_[step.index];
        const auto& target = pass.colorAttachments[0].texture;
        running.pass = &pass;
        // Attachment 0 speaks for the whole pass: its rows and size are used for the clears and
        // draws of the other attachments too.
        running.rows = target ? target->drawingRows() : DrawingRows::All;
        // Measured in drawing rows, not texture rows, because viewports, scissors and regions are
        // given in them. Without a target it is empty, so draws count no texels.
        running.drawing = target ? ScissorRect{0, 0, target->width(), target->drawingHeight()} : ScissorRect{};
        ran = runPass(running, state, error, *work);
        break;
      }
      case Kind::Draw: ran = runDraw(draws_[step.index], running, state, error, *work); break;
      case Kind::EndPass:
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Drops the pass's regions and rows so they cannot limit a later step.
        running = {};
        break;
      case Kind::ReadBack: ran = runReadBack(readBacks_[step.index], state, error, *work); break;
      // Called for its side effect of making the storage; the name is not needed here.
      case Kind::Prepare: prepared_[step.index]->glNameForUse(); break;
    }
    if (!ran) return false;
  }
  return true;
}

// Attaches the pass's textures to the shared framebuffer, then clears those that ask for it,
// within the pass's regions if it has them.
bool Recording::runPass(const PassTarget& target, GlState& state, std::string* error, GpuWork& work) {
  const RenderPassDescriptor& pass = *target.pass;
  ++work.passes;
  glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
  GLenum drawBuffers[kMaxColorAttachments] = {};
  for (std::size_t index = 0; index < kMaxColorAttachments; ++index) {
    const auto& attachment = pass.colorAttachments[index];
    const GLuint name = attachment.texture ? attachment.texture->glNameForUse() : 0;
    // Empty slots are attached as 0 on purpose, or a texture from the previous pass would remain
    // in the framebuffer.
    glFramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index), GL_TEXTURE_2D, name, 0);
    drawBuffers[index] = name != 0 ? static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index) : GL_NONE;
  }
  glDrawBuffers(static_cast<GLsizei>(kMaxColorAttachments), drawBuffers);
  // Checked before the first clear, so a pass that cannot be drawn stops the run with its targets
  // untouched.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *error = "The render pass's attachments cannot be drawn into";
    return false;
  }
  // Clears obey the scissor test and colour mask, and an earlier draw may have left its scissor
  // on; without this a whole clear would reach only that old rectangle.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (std::size_t index = 0; index < kMaxColorAttachments; ++index) {
    const auto& attachment = pass.colorAttachments[index];
    if (!attachment.texture || attachment.loadAction != LoadAction::Clear) continue;
    if (pass.regions) {
      clearRegions(index, pass.regionClear == RegionClear::Transparent ? ClearColor{0, 0, 0, 0} : attachment.clearColor,
                   *pass.regions, target.rows);
      for (const ScissorRect& region : *pass.regions) {
        // GL clips a clear to the target by itself, so the count has to cut the region to the
        // drawing to agree.
        if (const auto cut = intersection(region, target.drawing)) work.clearedTexels += heldTexels(*cut, target.rows);
      }
      continue;
    }
    work.clearedTexels += attachment.texture->width() * attachment.texture->height();
    const GLfloat colour[4] = {static_cast<GLfloat>(attachment.clearColor.red),
                               static_cast<GLfloat>(attachment.clearColor.green),
                               static_cast<GLfloat>(attachment.clearColor.blue),
                               static_cast<GLfloat>(attachment.clearColor.alpha)};
    // The index names a draw buffer, which the table above ties to the attachment of the same
    // number.
    glClearBufferfv(GL_COLOR, static_cast<GLint>(index), colour);
  }
  return true;
}

// Sets all the GL state the draw depends on, then issues it once, or once for each region of a
// limited pass. False means the draw was malformed and ends the run; a draw with nothing to cover
// is a success.
bool Recording::runDraw(const Draw& draw, const PassTarget& target, GlState& state, std::string* error,
                        GpuWork& work) {
  const DrawState& with = draw.state;
  // Null outside a pass as well as in a pass without regions; the draw then runs once under its
  // own scissor.
  const std::vector<ScissorRect>* limit = target.pass && target.pass->regions ? &*target.pass->regions : nullptr;
  const DrawingRows rows = target.rows;
  if (!with.pipeline) {
    *error = "A draw had no pipeline";
    return false;
  }
  // Both the skipped and the drawn vertices must be there: start 2 and count 4 need 6 * 48 = 288
  // bytes.
  if (with.vertices.size() < (draw.vertexStart + draw.vertexCount) * kVertexStride) {
    *error = "A draw had fewer vertices than it asked for";
    return false;
  }
  glUseProgram(with.pipeline->glProgram());
  // Attachment 0's blending goes for every attachment, as glBlendFuncSeparate sets all draw
  // buffers at once.
  const ColorAttachmentDescriptor& blend = with.pipeline->descriptor().colorAttachments[0];
  if (blend.blendingEnabled) {
    glEnable(GL_BLEND);
    glBlendFuncSeparate(glBlendFactor(blend.sourceRGBBlendFactor), glBlendFactor(blend.destinationRGBBlendFactor),
                        glBlendFactor(blend.sourceAlphaBlendFactor), glBlendFactor(blend.destinationAlphaBlendFactor));
  } else {
    glDisable(GL_BLEND);
  }
  const Viewport& viewport = draw.viewport;
  // Given in drawing rows even for a target holding one field; the rows block bound below moves
  // the vertices, while scissors are converted to texture rows instead.
  glViewport(static_cast<GLint>(viewport.originX), static_cast<GLint>(viewport.originY),
             static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));
  if (!with.scissor) {
    glDisable(GL_SCISSOR_TEST);
  } else if (!scissorTo(*with.scissor, rows)) {
    return true;  // the scissor holds none of the target's rows
  }
  glPolygonMode(GL_FRONT_AND_BACK, with.fillMode == TriangleFillMode::Lines ? GL_LINE : GL_FILL);
  // The vertex array records the attribute layout and the buffer bound when glVertexAttribPointer
  // is called, so both must be bound before the loop.
  glBindVertexArray(state.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, state.vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(with.vertices.size()), with.vertices.data(), GL_STREAM_DRAW);
  // Four float attributes of 4, 4, 2 and 2 components: 16 + 16 + 8 + 8 bytes make up the 48 of
  // kVertexStride. A change here must keep the offsets and the stride in step.
  const GLint componentCounts[4] = {4, 4, 2, 2};
  const std::size_t offsets[4] = {0, 16, 32, 40};
  for (GLuint attribute = 0; attribute < 4; ++attribute) {
    glEnableVertexAttribArray(attribute);
    glVertexAttribPointer(attribute, componentCounts[attribute], GL_FLOAT, GL_FALSE, kVertexStride,
                          reinterpret_cast<const void*>(offsets[attribute]));
  }
  const TargetRowsBlock targetRows = targetRowsBlock(viewport, rows);
  bindBlock(state.uniformBuffers[kTargetRowsBinding], kTargetRowsBinding,
            {reinterpret_cast<const std::uint8_t*>(&targetRows), sizeof targetRows});
  // Starts at 1 because buffer 0 holds the vertices. Blocks left unset are bound too, so they read
  // as zeros and not as the previous draw's values.
  for (std::size_t index = 1; index <= kMaxBufferIndex; ++index) {
    const auto binding = static_cast<std::uint32_t>(kVertexBlockBinding + index);
    bindBlock(state.uniformBuffers[binding], binding, with.vertexBlocks[index]);
  }
  for (std::size_t index = 0; index <= kMaxBufferIndex; ++index) {
    const auto binding = static_cast<std::uint32_t>(kFragmentBlockBinding + index);
    bindBlock(state.uniformBuffers[binding], binding, with.fragmentBlocks[index]);
  }
  for (std::size_t unit = 0; unit < kMaxFragmentTextures; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    const auto& texture = with.textures[unit];
    glBindTexture(GL_TEXTURE_2D, texture ? texture->glNameForUse() : 0);
    // A unit with no sampler of its own uses the one in slot 0; with neither, 0 makes GL fall back
    // on the texture's own parameters.
    const auto& sampler = with.samplers[unit] ? with.samplers[unit] : with.samplers[0];
    glBindSampler(static_cast<GLuint>(unit), sampler ? sampler->glNameForUse() : 0);
  }
  glActiveTexture(GL_TEXTURE0);
  const auto drawArrays = [&] {
    glDrawArrays(glPrimitive(draw.type), static_cast<GLint>(draw.vertexStart), static_cast<GLsizei>(draw.vertexCount));
  };
  // Counts GL draw calls, not recorded draws: with three regions of which the scissor misses one,
  // work.draws grows by 2.
  const auto counted = [&] {
    ++work.draws;
    drawArrays();
  };
  if (limit) {
    // Replaces the scissor set above with its cut to each region in turn.
    drawWithinRegions(with.scissor, *limit, rows, counted);
  } else {
    counted();
  }
  work.drawnTexels += texelsDrawn(viewport, with.scissor, limit, rows, target.drawing);
  return true;
}

// Picks one of three ways: regions into memory, the whole texture into its own copy, or the whole
// texture into memory. Bytes are counted only once the read has succeeded.
bool Recording::runReadBack(const ReadBack& readBack, GlState& state, std::string* error, GpuWork& work) {
  const Texture& texture = *readBack.texture;
  if (!readBack.regions.empty()) {
    // Qualified because the member function of the same name would otherwise hide the free one.
    if (detail::readRegionsIntoMemory(*readBack.texture, readBack.regions, *readBack.memory, state)) {
      // The regions need no cutting here, as the read has already refused any that reach outside
      // the texture.
      for (const ScissorRect& region : readBack.regions)
        work.readBackBytes += heldTexels(region, texture.drawingRows()) * bytesPerTexel(texture.pixelFormat());
      return true;
    }
    *error = "The memory cannot hold the regions read back";
    return false;
  }
  const std::size_t wholeBytes = texture.storedBytesPerRow() * texture.height();
  if (!readBack.memory) {
    readBack.texture->synchronizeFromGpu();
    work.readBackBytes += wholeBytes;
    return true;
  }
  if (readBack.texture->readIntoMemory(*readBack.memory)) {
    work.readBackBytes += wholeBytes;
    return true;
  }
  *error = "The memory cannot hold the texture read back";
  return false;
}

}  // namespace platform::gpu::detail
