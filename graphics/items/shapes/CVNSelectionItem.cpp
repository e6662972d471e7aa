/*
 * Draws a selection box in up to three layers: a filled quad, its outline, and small tracker
 * squares at the corners and edge midpoints. The first two reuse the base class's render, with
 * fill mode, primitive type and colour switched before each call. The trackers are built anew for
 * each draw from the frame and the zoom, then drawn twice through the renderer with constant index
 * tables. Fill and stroke colours are copied under a mutex, so they can be set while another
 * thread renders.
 */
#include "graphics/items/shapes/CVNSelectionItem.h"

#include <algorithm>
#include <span>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "foundation/geometry/ColorAdditions.h"
#include "foundation/geometry/GeometryUtil.h"
#include "graphics/items/base/ClampedFloat.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemDrawingDescription.h"
#include "graphics/items/render/ItemGpuNumbers.h"
#include "graphics/items/render/ItemRenderer.h"

namespace graphics::items {

namespace {

using platform::gpu::PrimitiveType;
using platform::gpu::TriangleFillMode;

// Half a tracker square in view pixels.
constexpr double kTrackerHalfWidth = 4.5;

// Square k: triangles (b, b+1, b+2), (b+1, b+2, b+3); edges (b, b+1),
// (b+1, b+3), (b+3, b+2), (b+2, b), with b = 4k.
constexpr auto kTrackerFillIndices = [] {
  // Square 1 has b = 4 and gives 4, 5, 6, 5, 6, 7. The tables assume four vertices a square, laid
  // out one square after another as render stores them.
  std::array<std::uint16_t, kSelectionTrackerCount * 6> indices{};
  for (std::uint16_t k = 0; k < kSelectionTrackerCount; ++k) {
    const std::uint16_t b = k * 4;
    const std::uint16_t square[6] = {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2),
                                     static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2),
                                     static_cast<std::uint16_t>(b + 3)};
    for (int i = 0; i < 6; ++i) indices[k * 6 + i] = square[i];
  }
  return indices;
}();
// Line pairs, two indices an edge: square 1 gives 4-5, 5-7, 7-6, 6-4. Going 4-5-6-7 instead would
// draw a diagonal, because the vertices are in strip order.
constexpr auto kTrackerStrokeIndices = [] {
  std::array<std::uint16_t, kSelectionTrackerCount * 8> indices{};
  for (std::uint16_t k = 0; k < kSelectionTrackerCount; ++k) {
    const std::uint16_t b = k * 4;
    const std::uint16_t edges[8] = {b,
                                    static_cast<std::uint16_t>(b + 1),
                                    static_cast<std::uint16_t>(b + 1),
                                    static_cast<std::uint16_t>(b + 3),
                                    static_cast<std::uint16_t>(b + 3),
                                    static_cast<std::uint16_t>(b + 2),
                                    static_cast<std::uint16_t>(b + 2),
                                    b};
    for (int i = 0; i < 8; ++i) indices[k * 8 + i] = edges[i];
  }
  return indices;
}();

// Overwrites the colours and leaves the positions, so one set of vertices serves both fill and
// edges. The colour is converted to RGBA once, before its components are read.
void paint(std::span<ItemVertex> vertices, const foundation::Color& anyColor) {
  const foundation::Color color = foundation::rgbaColor(anyColor);
  for (ItemVertex& vertex : vertices) {
    vertex.color = {clampedFloat(color.red()), clampedFloat(color.green()), clampedFloat(color.blue()),
                    clampedFloat(color.alpha())};
  }
}

}  // namespace

// The base class is set up first, then its blend factors, colours and shader are replaced.
// Trackers start switched off.
void CVNSelectionItem::init() {
  CVNCGItem::init();
  renderer().setBlendFactors({kBlendSourceAlpha, kBlendOne, kBlendOneMinusSourceAlpha, kBlendOneMinusSourceAlpha});
  setFillColor(defaultSelectionFillColor());
  setStrokeColor(defaultSelectionStrokeColor());
  renderer().setFragmentShaderOperation(engine::kShaderOperationFill, false);
  renderTrackers_ = false;
}

foundation::Color CVNSelectionItem::strokeColor() const {
  std::lock_guard guard(colorsMutex_);
  return strokeColor_;
}

void CVNSelectionItem::setStrokeColor(const foundation::Color& color) {
  std::lock_guard guard(colorsMutex_);
  strokeColor_ = color;
}

foundation::Color CVNSelectionItem::fillColor() const {
  std::lock_guard guard(colorsMutex_);
  return fillColor_;
}

void CVNSelectionItem::setFillColor(const foundation::Color& color) {
  std::lock_guard guard(colorsMutex_);
  fillColor_ = color;
}

// The flag is raised only if trackers are on at this moment. Render wants both flags, so switching
// trackers on afterwards is not enough until this runs again.
void CVNSelectionItem::setupIndexBuffers() {
  CVNCGItem::setupIndexBuffers();
  if (renderTrackers_.load()) hasTrackerIndexBuffers_ = true;
}

void CVNSelectionItem::describe(ItemDrawingDescription& description) {
  // A hidden item leaves the description as it was passed in.
  if (isHidden()) return;
  description.notKnown();
  description.changesEveryField();
}

void CVNSelectionItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                              platform::gpu::RenderPassDescriptor& pass) {
  const foundation::Rect box = frame();
  // Written as a negated comparison so that a NaN size is turned away along with zero and negative
  // ones.
  if (!(box.size.width > 0) || !(box.size.height > 0)) {
    // A drag that ended must not count as drawn: the renderer would then leave the target uncleared.
    renderer().clearDidPerformLastDrawRequest();
    return;
  }

  // Set on each draw, because the outline pass below leaves the renderer in line mode.
  renderer().setTriangleFillMode(static_cast<std::uint64_t>(TriangleFillMode::Fill));
  renderer().setPrimitiveType(static_cast<std::uint64_t>(PrimitiveType::TriangleStrip));
  setColor(fillColor());
  CVNCGItem::render(context, buffer, pass);

  // Copied once, so the outline and the tracker edges have the same colour even if it is changed
  // during the draw.
  const foundation::Color stroke = strokeColor();
  renderer().setTriangleFillMode(static_cast<std::uint64_t>(TriangleFillMode::Lines));
  renderer().setPrimitiveType(static_cast<std::uint64_t>(PrimitiveType::LineStrip));
  setColor(stroke);
  CVNCGItem::render(context, buffer, pass);

  // The zoom comes from the context, so without one the box is drawn but the trackers are not.
  if (!renderTrackers_.load() || !hasTrackerIndexBuffers_.load() || context == nullptr) return;
  // The same 9 pixels on screen at any zoom.
  const double h = static_cast<float>(kTrackerHalfWidth / context->zoomValue());
  // At zoom 2, h is 4.5 / 2 = 2.25, so the square measures 4.5 units, which is 9 pixels on screen.
  const foundation::Rect square{{-h, -h}, {2 * h, 2 * h}};
  const double minX = box.origin.x, midX = minX + box.size.width / 2, maxX = minX + box.size.width;
  const double minY = box.origin.y, midY = minY + box.size.height / 2, maxY = minY + box.size.height;
  // Runs round the box from (minX, maxY). For origin (10, 20) and size 100 by 50, square 0 is
  // centred on (10, 70), square 1 on (60, 70) and square 3 on (110, 45).
  const std::array<foundation::Point, kSelectionTrackerCount> centres{
      {{minX, maxY}, {midX, maxY}, {maxX, maxY}, {maxX, midY}, {maxX, minY}, {midX, minY}, {minX, minY}, {minX, midY}}};
  const foundation::Point anchor = anchorPoint();
  for (std::size_t k = 0; k < kSelectionTrackerCount; ++k) {
    ItemQuad quad{};
    fillPositionsIntoVertices(quad, foundation::GeometryUtil::CGRectTranslate(square, centres[k].x, centres[k].y),
                              anchor);
    // Square k has to start at vertex 4k, the b of the index tables.
    std::copy(quad.begin(), quad.end(), trackerVertices_.begin() + k * kItemQuadVertexCount);
  }
  const std::span<ItemVertex> vertices(trackerVertices_);
  const foundation::Matrix4x4 matrix = modelViewMatrix();
  // White fill first, then the same vertices recoloured for the edges, so the edges lie on top.
  paint(vertices, foundation::Color::calibratedRGB(1, 1, 1, 1));
  renderer().renderUsingVertices(context, buffer, pass, vertices, kTrackerFillIndices, TriangleFillMode::Fill,
                                 PrimitiveType::Triangle, opacity(), nullptr, matrix, scissorBox());
  paint(vertices, stroke);
  renderer().renderUsingVertices(context, buffer, pass, vertices, kTrackerStrokeIndices, TriangleFillMode::Lines,
                                 PrimitiveType::Line, opacity(), nullptr, matrix, scissorBox());
}

}  // namespace graphics::items
