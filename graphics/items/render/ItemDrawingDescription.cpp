#include "graphics/items/render/ItemDrawingDescription.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

namespace {

// The one vertex function whose placement is known: the vertex's position times the matrix.
constexpr const char* kPlacingVertexFunction = "passThroughVertexShader";
// A pixel around each draw: edges drawn as lines may touch the pixels beside.
constexpr double kMargin = 1.0;

}  // namespace

ItemDrawingDescription::ItemDrawingDescription(const engine::CVNGraphicContext* context)
    : context_(context),
      viewport_(context ? context->viewport() : platform::gpu::Viewport{0, 0, 0, 0, 0, 0}),
      projection_(context ? context->projectionMatrix() : foundation::Matrix4x4{}),
      targetSize_{viewport_.width, viewport_.height} {}

template <typename Value>
void ItemDrawingDescription::take(const Value& value) {
  // Scalars alone: a structure's padding would hold whatever was there.
  static_assert(std::is_scalar_v<Value>);
  takeBytes(&value, sizeof value);
}

void ItemDrawingDescription::takeBytes(const void* bytes, std::size_t length) {
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  if (length > 0) record_.bytes.insert(record_.bytes.end(), first, first + length);
}

void ItemDrawingDescription::takeObject(std::shared_ptr<const void> object) {
  // Its place among the objects, so that a missing one shifts no other.
  take(record_.objects.size());
  record_.objects.push_back(std::move(object));
}

void ItemDrawingDescription::noteDraw(const Draw& draw) {
  ++draws_;
  place(draw);
  // Lengths first, so that two different sequences never read as the same bytes.
  take(draw.vertices.size());
  takeBytes(draw.vertices.data(), draw.vertices.size_bytes());
  take(draw.indices.size());
  takeBytes(draw.indices.data(), draw.indices.size_bytes());
  const foundation::Matrix4x4 matrix = projection_ * draw.modelView;
  for (const foundation::Vector4& column : matrix.columns)
    for (int row = 0; row < 4; ++row) take(column[row]);
  for (const double value : {viewport_.originX, viewport_.originY, viewport_.width, viewport_.height}) take(value);
  take(draw.scissor.has_value());
  if (draw.scissor)
    for (const std::size_t value : {draw.scissor->x, draw.scissor->y, draw.scissor->width, draw.scissor->height})
      take(value);
  take(draw.fillMode);
  take(draw.primitiveType);
  takeObject(draw.pipeline);
  takeObject(draw.sampler);
  // By what they hold: a texture filled again since is drawn again. Stamps are never reused.
  for (const auto& texture : draw.textures) take(texture ? texture->contentStamp() : std::uint64_t{0});
  static_assert(sizeof draw.uniforms == 24, "the fragment block has no padding");
  takeBytes(&draw.uniforms, sizeof draw.uniforms);
}

void ItemDrawingDescription::place(const Draw& draw) {
  const auto& function = draw.pipeline ? draw.pipeline->descriptor().vertexFunction : nullptr;
  if (!function || function->name() != kPlacingVertexFunction) return void(known_ = false);
  const foundation::Matrix4x4 matrix = projection_ * draw.modelView;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  const auto corner = [&](const ItemVertex& vertex) {
    const foundation::Vector4 point = matrix * foundation::Vector4{vertex.position[0], vertex.position[1], 0, 1};
    // Behind the eye, the quad's corners no longer bound what it covers.
    if (!(point[3] > 1e-6f)) return false;
    // Clip y +1 is the target's top row.
    const double column = viewport_.originX + (point[0] / point[3] + 1.0) * 0.5 * viewport_.width;
    const double row = viewport_.originY + (1.0 - point[1] / point[3]) * 0.5 * viewport_.height;
    if (!std::isfinite(column) || !std::isfinite(row)) return false;
    minX = std::min(minX, column), maxX = std::max(maxX, column);
    minY = std::min(minY, row), maxY = std::max(maxY, row);
    return true;
  };
  for (const std::uint16_t index : draw.indices) {
    if (index >= draw.vertices.size()) return;  // the GPU refuses the draw
    if (!corner(draw.vertices[index])) return void(known_ = false);
  }
  if (draw.indices.empty()) return;
  const double width = targetSize_.width, height = targetSize_.height;
  double left = std::clamp(std::floor(minX - kMargin), 0.0, width);
  double top = std::clamp(std::floor(minY - kMargin), 0.0, height);
  double right = std::clamp(std::ceil(maxX + kMargin), 0.0, width);
  double bottom = std::clamp(std::ceil(maxY + kMargin), 0.0, height);
  if (const auto& scissor = draw.scissor) {
    left = std::max(left, double(scissor->x)), top = std::max(top, double(scissor->y));
    right = std::min(right, double(scissor->x + scissor->width));
    bottom = std::min(bottom, double(scissor->y + scissor->height));
  }
  if (right <= left || bottom <= top) return;
  covered_.push_back({std::size_t(left), std::size_t(top), std::size_t(right - left), std::size_t(bottom - top)});
}

void ItemDrawingDescription::notKnown() {
  ++draws_;
  known_ = false;
}

void ItemDrawingDescription::takeRecordOf(const ItemDrawingDescription& other) {
  take(other.record_.bytes.size());
  takeBytes(other.record_.bytes.data(), other.record_.bytes.size());
  take(other.record_.objects.size());
  for (const auto& object : other.record_.objects) takeObject(object);
  record_.changes = record_.changes || other.record_.changes;
}

std::optional<std::vector<ItemDrawingDescription::Region>> ItemDrawingDescription::covered() const {
  if (!known_) return std::nullopt;
  return covered_;
}

}  // namespace graphics::items
