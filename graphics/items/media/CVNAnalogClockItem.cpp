/*
 * Draws a clock as four quads over the same frame, each textured with one quarter of a single
 * sheet: the first stays unturned, the others turn by the hour, minute and second. The calendar is
 * read at most about once a second while readings succeed, and the time passed since then moves
 * the second hand in between. Describing and rendering share one loop over the quads; describing
 * also leaves its angles for the next render, which uses them up. The reading and its time stamp
 * are guarded by the item's property lock.
 */
#include "graphics/items/media/CVNAnalogClockItem.h"

#include <chrono>
#include <memory>

#include <unicode/calendar.h>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/dispatch/Clock.h"

namespace graphics::items {

namespace {

double wallSeconds() {
  const auto since = platform::Clock::current().wallNow().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

// Hour (0 to 23), minute and second of `seconds` in the current calendar and zone.
std::optional<CVNAnalogClockItem::Reading> readingAt(double seconds) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) return std::nullopt;
  // ICU counts time in milliseconds.
  calendar->setTime(seconds * 1000.0, status);
  CVNAnalogClockItem::Reading reading;
  reading.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  reading.minute = calendar->get(UCAL_MINUTE, status);
  reading.second = calendar->get(UCAL_SECOND, status);
  // ICU calls do nothing once the status holds a failure, so this one check covers the setting and
  // all three fields.
  if (U_FAILURE(status)) return std::nullopt;
  return reading;
}

}  // namespace

void CVNAnalogClockItem::registerItemClass() {
  CVNCGItemFactory::registerItemClass<CVNAnalogClockItem>("analogClock");
}

std::array<float, 4> CVNAnalogClockItem::handAngles(const Reading& reading, double fraction) {
  return {0.0f, static_cast<float>((reading.hour + reading.minute / 60.0) * -30.0),
          static_cast<float>(-(reading.minute + reading.second / 60.0) * 6.0),
          static_cast<float>(-(reading.second + fraction) * 6.0)};
}

// Texture rectangles in the order of handAngles, clockwise from the top left quarter; the two
// arrays are paired by index, so reordering one means reordering the other.
std::array<foundation::Rect, 4> CVNAnalogClockItem::sheetQuarters() {
  return {foundation::Rect{{0, 0}, {0.5, 0.5}}, foundation::Rect{{0.5, 0}, {0.5, 0.5}},
          foundation::Rect{{0.5, 0.5}, {0.5, 0.5}}, foundation::Rect{{0, 0.5}, {0.5, 0.5}}};
}

// Keeps the anchor at the frame's centre: origin (10, 20) and size 100 by 60 put it at (60, 50).
void CVNAnalogClockItem::setFrame(foundation::Rect frame) {
  setFrameAnchorPoint(frame, {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
}

std::optional<CVNAnalogClockItem::Reading> CVNAnalogClockItem::dateComponents() const {
  std::lock_guard guard(itemPropertyLock());
  return dateComponents_;
}

// The fraction is the time since the last reading, from 0 up to but not including 1, so the second
// hand glides from one whole second towards the next.
std::array<float, 4> CVNAnalogClockItem::currentAngles() {
  const double now = wallSeconds();
  std::lock_guard guard(itemPropertyLock());
  double fraction = now - timeStamp_;
  // A clock set back reads again too.
  if (!dateComponents_ || fraction >= 1.0 || fraction < 0) {
    // A failed reading keeps the one before; with none yet, a default Reading is shown and the
    // next call tries again.
    if (auto reading = readingAt(now)) dateComponents_ = *reading;
    timeStamp_ = now;
    fraction = 0;
  }
  return handAngles(dateComponents_.value_or(Reading{}), fraction);
}

// Calls `use` once for each quad, in drawing order, with the item's property lock held throughout.
template <typename Use>
void CVNAnalogClockItem::forEachHand(const std::array<float, 4>& angles, Use use) {
  const std::array<foundation::Rect, 4> quarters = sheetQuarters();
  std::lock_guard guard(itemPropertyLock());
  const ItemQuad quad = vertices();
  const foundation::Matrix4x4 matrix = modelViewMatrix();
  const bool swapSides = flipTextureHorizontally();
  // A requested flip and an upside-down upload cancel each other out, so top and bottom are
  // swapped only when exactly one of them holds.
  const bool swapTopAndBottom = flipTextureVertically() != textureUploadedUpsideDown();
  for (std::size_t draw = 0; draw < quarters.size(); ++draw) {
    const foundation::Rect& q = quarters[draw];
    float left = float(q.origin.x), right = float(q.origin.x + q.size.width);
    float top = float(q.origin.y), bottom = float(q.origin.y + q.size.height);
    if (swapSides) std::swap(left, right);
    if (swapTopAndBottom) std::swap(top, bottom);
    ItemQuad drawn = quad;
    drawn[kBottomLeftVertex].textureCoordinate = {left, bottom};
    drawn[kTopLeftVertex].textureCoordinate = {left, top};
    drawn[kBottomRightVertex].textureCoordinate = {right, bottom};
    drawn[kTopRightVertex].textureCoordinate = {right, top};
    use(drawn, matrix * foundation::Matrix4x4Rotation(foundation::RadiansFromDegrees(angles[draw]), 0, 0, 1));
  }
}

void CVNAnalogClockItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                platform::gpu::RenderPassDescriptor& pass) {
  if (isHidden() || !shouldRender() || !shouldRenderAtTime(readyForTime())) return;
  // The hands where they were described, so they land where told.
  const std::array<float, 4> angles = describedAngles_ ? *describedAngles_ : currentAngles();
  // One description serves one render; a render without a description before it reads the clock
  // itself.
  describedAngles_.reset();
  ItemRenderer& drawing = renderer();
  forEachHand(angles, [&](const ItemQuad& drawn, const foundation::Matrix4x4& matrix) {
    drawing.renderUsingVertices(context, buffer, pass, drawn, {},
                                static_cast<platform::gpu::TriangleFillMode>(drawing.triangleFillMode()),
                                static_cast<platform::gpu::PrimitiveType>(drawing.primitiveType()), opacity(), nullptr,
                                matrix, scissorBox());
  });
}

void CVNAnalogClockItem::describe(ItemDrawingDescription& description) {
  // Cleared before the early return, so an item that is not described leaves no old angles for a
  // later render.
  describedAngles_.reset();
  if (isHidden() || !shouldRender() || !shouldRenderAtTime(readyForTime())) return;
  describedAngles_ = currentAngles();
  ItemRenderer& drawing = renderer();
  forEachHand(*describedAngles_, [&](const ItemQuad& drawn, const foundation::Matrix4x4& matrix) {
    // The arguments match those render passes for the same quad; a change to one belongs in the
    // other, or the description no longer fits what is drawn.
    drawing.describeUsingVertices(description, drawn, {},
                                  static_cast<platform::gpu::TriangleFillMode>(drawing.triangleFillMode()),
                                  static_cast<platform::gpu::PrimitiveType>(drawing.primitiveType()), opacity(),
                                  nullptr, matrix, scissorBox());
  });
}

}  // namespace graphics::items
