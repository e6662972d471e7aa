/*
 * Passes each encoder call on to the real encoder while working out which pixels the indexed draws
 * can touch. Viewport, scissor, pipeline and vertex data are remembered even before watching
 * starts, so that the first watched draw is placed with the state already set. While watching,
 * state and draws also go to the shared trace, and draws into the watched target become rectangles
 * in the owner's list. A draw that cannot be placed clears the owner's known flag, which nothing
 * sets again, and the list is then withheld as a whole.
 */
#include "graphics/projects/render/DrawnCoverage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/render/shaders/ShaderBlocks.h"
#include "foundation/geometry/MatrixMath.h"
#include "graphics/items/base/ItemVertex.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace graphics::projects::render {

namespace {

using platform::gpu::Viewport;

// The one vertex function whose placement is known: the vertex's position, times the matrix when flagged.
constexpr const char* kPlacingVertexFunction = "passThroughVertexShader";
// A pixel around each draw: edges drawn as lines may touch the pixels beside.
constexpr double kMargin = 1.0;

}  // namespace

// One is made for each render pass and lives in the owner's list. It writes straight into the
// owner's draw count, trace, rectangles and known flag, so passes of one frame add up.
class DrawnCoverage::Encoder final : public platform::gpu::RenderCommandEncoder {
 public:
  Encoder(DrawnCoverage& owner, platform::gpu::RenderCommandEncoder* encoder,
          std::shared_ptr<platform::gpu::Texture> target)
      : owner_(owner), encoder_(encoder), target_(std::move(target)) {
    // Until an item sets a viewport, draws are placed as if it spanned the whole target.
    if (target_) viewport_ = {0, 0, double(target_->width()), double(target_->drawingHeight()), 0, 1};
  }

  void setLabel(std::string_view label) override { encoder_->setLabel(label); }
  void setViewport(const Viewport& viewport) override {
    viewport_ = viewport;
    if (tracing()) trace().viewport(viewport);
    encoder_->setViewport(viewport);
  }
  void setScissorRect(const Region& rect) override {
    scissor_ = rect;
    if (tracing()) trace().scissor(rect);
    encoder_->setScissorRect(rect);
  }
  void setRenderPipelineState(std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) override {
    // Copied here because the argument is moved into the real encoder at the end.
    pipeline_ = pipeline;
    if (tracing()) trace().pipeline(pipeline);
    encoder_->setRenderPipelineState(std::move(pipeline));
  }
  void setTriangleFillMode(platform::gpu::TriangleFillMode mode) override {
    if (tracing()) trace().fillMode(mode);
    encoder_->setTriangleFillMode(mode);
  }
  void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) override {
    if (tracing()) trace().vertexBytes(bytes, length, index);
    // Index 0 carries the vertices and index 1 the uniform block. Both are copied, since noteDraw
    // reads them at a later call, when the caller's memory may be gone.
    if (index == 0) {
      const auto* begin = static_cast<const std::uint8_t*>(bytes);
      vertices_.assign(begin, begin + (bytes ? length : 0));
    } else if (index == 1) {
      // A null or short block clears the flag, so a matrix from an earlier block is not applied to
      // later draws.
      hasUniforms_ = bytes && length >= sizeof uniforms_;
      if (hasUniforms_) std::memcpy(&uniforms_, bytes, sizeof uniforms_);
    }
    encoder_->setVertexBytes(bytes, length, index);
  }
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override {
    if (tracing()) trace().fragmentBytes(bytes, length, index);
    encoder_->setFragmentBytes(bytes, length, index);
  }
  void setFragmentTexture(std::shared_ptr<platform::gpu::Texture> texture, std::size_t index) override {
    // What is drawn from the target depends on pixels around the draw, which may not be drawn.
    if (owner_.watching_ && texture && texture == owner_.target_) owner_.forget();
    if (tracing()) trace().fragmentTexture(texture, index);
    encoder_->setFragmentTexture(std::move(texture), index);
  }
  void setFragmentSamplerState(std::shared_ptr<platform::gpu::SamplerState> sampler, std::size_t index) override {
    if (tracing()) trace().fragmentSampler(sampler, index);
    encoder_->setFragmentSamplerState(std::move(sampler), index);
  }
  void drawIndexedPrimitives(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices) override {
    // Counted whether or not the owner is watching.
    ++owner_.draws_;
    if (owner_.watching_ && target_ == owner_.target_) noteDraw(indices);
    if (tracing()) trace().drawIndexed(type, indices);
    encoder_->drawIndexedPrimitives(type, indices);
  }
  // Not placed by the item vertex function's indices: what was drawn is no longer known.
  void drawPrimitives(platform::gpu::PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) override {
    ++owner_.draws_;
    owner_.forget();
    if (tracing()) trace().draw(type, vertexStart, vertexCount);
    encoder_->drawPrimitives(type, vertexStart, vertexCount);
  }
  void endEncoding() override {
    if (tracing()) trace().endPass();
    encoder_->endEncoding();
  }

 private:
  bool tracing() const { return owner_.watching_; }
  DrawingTrace& trace() { return owner_.trace_; }

  // Reduces a draw to one box around its vertices. With a 1920 by 1080 viewport at the origin and
  // clip corners from -0.5 to 0.5 (w 1), columns run from 480 to 1440 and rows from 270 to 810.
  // The margin widens that to 479..1441 and 269..811, noted as x 479, y 269, width 962, height 542
  // when nothing cuts it.
  void noteDraw(std::span<const std::uint16_t> indices) {
    const bool placeable = pipeline_ && pipeline_->descriptor().vertexFunction &&
                           pipeline_->descriptor().vertexFunction->name() == kPlacingVertexFunction;
    if (!placeable) return owner_.forget();
    // Whole vertices only; leftover bytes at the end do not count as one.
    const std::size_t available = vertices_.size() / sizeof(items::ItemVertex);
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const std::uint16_t index : indices) {
      if (index >= available) return;  // the draw is refused below
      items::ItemVertex vertex;
      // Copied out because the byte buffer holds no real ItemVertex objects to point at.
      std::memcpy(&vertex, vertices_.data() + index * sizeof vertex, sizeof vertex);
      foundation::Vector4 point{vertex.position[0], vertex.position[1], 0, 1};
      if (hasUniforms_ && uniforms_.applyMatrix != 0) point = uniforms_.matrix * point;
      // Behind the eye, the quad's corners no longer bound what it covers.
      if (!(point[3] > 1e-6f)) return owner_.forget();
      // Clip y +1 is the target's top row.
      const double column = viewport_.originX + (point[0] / point[3] + 1.0) * 0.5 * viewport_.width;
      const double row = viewport_.originY + (1.0 - point[1] / point[3]) * 0.5 * viewport_.height;
      // A NaN would slip through the min and max below without widening the box, which would then
      // be too small.
      if (!std::isfinite(column) || !std::isfinite(row)) return owner_.forget();
      minX = std::min(minX, column), maxX = std::max(maxX, column);
      minY = std::min(minY, row), maxY = std::max(maxY, row);
    }
    if (indices.empty()) return;
    const double width = double(target_->width()), height = double(target_->drawingHeight());
    // Rounded outwards so that partly touched pixels are included, then held within the target,
    // which also keeps the values valid for the conversion to unsigned sizes below.
    double left = std::clamp(std::floor(minX - kMargin), 0.0, width);
    double top = std::clamp(std::floor(minY - kMargin), 0.0, height);
    double right = std::clamp(std::ceil(maxX + kMargin), 0.0, width);
    double bottom = std::clamp(std::ceil(maxY + kMargin), 0.0, height);
    // The scissor is already in target pixels, so it is intersected directly: x 500 with width 100
    // limits the box to columns 500 to 600.
    if (scissor_) {
      left = std::max(left, double(scissor_->x)), top = std::max(top, double(scissor_->y));
      right = std::min(right, double(scissor_->x + scissor_->width));
      bottom = std::min(bottom, double(scissor_->y + scissor_->height));
    }
    // A draw wholly outside the target or scissor adds no rectangle and leaves the rest known. It
    // must stop here, as a negative width could not be converted below.
    if (right <= left || bottom <= top) return;
    owner_.note({std::size_t(left), std::size_t(top), std::size_t(right - left), std::size_t(bottom - top)});
  }

  DrawnCoverage& owner_;
  platform::gpu::RenderCommandEncoder* encoder_;  // its buffer's
  std::shared_ptr<platform::gpu::Texture> target_;
  Viewport viewport_;
  std::optional<Region> scissor_;
  std::shared_ptr<platform::gpu::RenderPipelineState> pipeline_;
  std::vector<std::uint8_t> vertices_;
  engine::render::ShaderVertexBlock uniforms_;
  bool hasUniforms_ = false;
};

DrawnCoverage::DrawnCoverage(items::ItemCommandBuffer& buffer, std::shared_ptr<platform::gpu::Texture> target,
                             DrawingTrace& trace)
    : buffer_(buffer), target_(std::move(target)), trace_(trace) {
  // The trace belongs to the caller and may still hold an earlier recording.
  trace_.clear();
}

// Defined here because destroying the encoder list needs the complete Encoder type, which the
// header only declares.
DrawnCoverage::~DrawnCoverage() = default;

platform::gpu::RenderCommandEncoder* DrawnCoverage::renderCommandEncoder(
    const platform::gpu::RenderPassDescriptor& pass) {
  if (watching_) trace_.pass(pass);
  // The first colour attachment alone decides which target the pass's draws count for. The
  // returned pointer is good for as long as this object lives.
  return &encoders_.emplace_back(*this, buffer_.renderCommandEncoder(pass), pass.colorAttachments[0].texture);
}

// An empty list means that nothing was noted, which is different from no list at all. Rectangles
// come in draw order and may overlap, as they are not merged.
std::optional<std::vector<DrawnCoverage::Region>> DrawnCoverage::covered() const {
  if (!known_) return std::nullopt;
  return covered_;
}

}  // namespace graphics::projects::render
