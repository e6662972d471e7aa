/*
 * Keeps a block of pooled pixel memory, the cairo surface and context drawing into it, and a GPU
 * texture of the same whole size. A sizing call builds all of them or leaves none, a drawing then
 * fills the pixels and marks them dirty, and an upload copies them to the texture and clears the
 * mark. Until sizing has succeeded, drawing and uploading do nothing. Each drawing also gets a
 * number, by which a reader can name the one it saw and later copy exactly those pixels or be
 * refused.
 */
#include "graphics/items/render/CVNCoreGraphicContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/media/SurfaceRecycler.h"

namespace graphics::items {

namespace {

constexpr std::size_t kBytesPerPixel = 4;
constexpr std::size_t kRowAlignment = 16;

// max(1, v), truncated; NaN counts as 1, and sizes far past any surface are held
// where they still convert (they are refused anyway).
std::size_t wholeSide(double value) {
  if (!(value >= 1)) return 1;
  return static_cast<std::size_t>(std::min(value, 1e12));
}

std::string surfaceSettings(std::size_t width, std::size_t height, std::size_t bytesPerRow) {
  return "{width = " + std::to_string(width) + "; height = " + std::to_string(height) +
         "; bytesPerElement = 4; bytesPerRow = " + std::to_string(bytesPerRow) + "; pixelFormat = 'BGRA'}";
}

}  // namespace

// The limit includes its boundary: for a 1920 x 1080 output it is 4 * 1920 * 1080 = 8,294,400
// pixels, so 7680 x 1080 passes and 7681 x 1080 is refused. The products are taken in double
// because two sides of up to 1e12 would overflow an integer. An output side below 1 or NaN gives
// no error.
std::optional<std::string> surfaceSizeErrorForOutput(foundation::Size size, foundation::Size output) {
  if (!(output.width >= 1 && output.height >= 1)) return std::nullopt;
  const double pixels = static_cast<double>(wholeSide(size.width)) * static_cast<double>(wholeSide(size.height));
  const double limit = kMaxSurfaceOutputFrames * std::floor(output.width) * std::floor(output.height);
  if (pixels <= limit) return std::nullopt;
  return "The item's drawing of " + std::to_string(wholeSide(size.width)) + " x " +
         std::to_string(wholeSide(size.height)) + " pixels is larger than " +
         std::to_string(static_cast<int>(kMaxSurfaceOutputFrames)) + " frames of the " +
         std::to_string(static_cast<std::size_t>(output.width)) + " x " +
         std::to_string(static_cast<std::size_t>(output.height)) + " output";
}

CVNCoreGraphicContext::CVNCoreGraphicContext(std::shared_ptr<platform::gpu::Device> device)
    : device_(std::move(device)) {}

CVNCoreGraphicContext::~CVNCoreGraphicContext() {
  std::lock_guard guard(mutex_);
  releaseSurface();
}

// The cairo objects go before the pixels, since a surface made over foreign memory does not own it
// and must not outlast it. The texture is left to the caller, and drawings_ keeps counting, so a
// number taken on an old surface cannot match a drawing on a new one.
void CVNCoreGraphicContext::releaseSurface() {
  if (context_ != nullptr) cairo_destroy(context_);
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
  context_ = nullptr;
  surface_ = nullptr;
  if (pixels_) platform::media::SurfaceRecycler::shared().keep(*std::exchange(pixels_, std::nullopt));
  bytesPerRow_ = 0;
  pixelRows_ = 0;
  dirty_ = false;
  drawn_ = false;
}

bool CVNCoreGraphicContext::updateCGContextAndBufferWithSize(foundation::Size size, std::string* error) {
  const std::size_t width = wholeSide(size.width);
  const std::size_t height = wholeSide(size.height);
  std::lock_guard guard(mutex_);
  // Stored even when the update then fails. With 1.0 as the first argument std::max also turns NaN
  // into 1.
  size_ = {std::max(1.0, size.width), std::max(1.0, size.height)};
  // Compares whole sizes, so going from 640.2 to 640.9 wide keeps the surface along with its
  // drawing and dirty mark. After a failure texture_ is empty, so asking for the same size tries
  // again.
  if (texture_ && surface_ != nullptr && texture_->width() == width && texture_->height() == height) {
    if (error != nullptr) error->clear();
    return true;
  }
  releaseSurface();
  // Dropped before anything can fail: from here a set texture_ means that pixels, surface and
  // context exist too, which the other methods rely on.
  texture_.reset();

  // Rounds the row up to a multiple of 16 bytes: 5 pixels need 20 bytes, and (20 + 15) / 16 * 16
  // gives 32.
  const std::size_t bytesPerRow = (width * kBytesPerPixel + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  const auto fail = [&](std::string message) {
    releaseSurface();
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  // Checked before anything is allocated: a hostile size must not reserve gigabytes.
  if (width > kMaxCoreGraphicSurfaceSide || height > kMaxCoreGraphicSurfaceSide) {
    return fail("Failed to create IOSurface with settings " + surfaceSettings(width, height, bytesPerRow));
  }
  if (!device_ || width > device_->maxTextureSize() || height > device_->maxTextureSize()) {
    return fail("Failed to create Texture from IOSurface " + surfaceSettings(width, height, bytesPerRow));
  }
  // Not cleared here: every drawing clears the surface first.
  pixels_ = platform::media::SurfaceRecycler::shared().takePrivate(bytesPerRow * height);
  if (!pixels_) return fail("Failed to create IOSurface with settings " + surfaceSettings(width, height, bytesPerRow));
  bytesPerRow_ = bytesPerRow;
  pixelRows_ = height;
  // The casts to int hold because both sides are at most 32767 by now, which keeps the row within
  // 131,072 bytes.
  surface_ = cairo_image_surface_create_for_data(pixels_->data, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                 static_cast<int>(height), static_cast<int>(bytesPerRow));
  // cairo reports failure through an object in an error state, not a null pointer, so the status
  // is what has to be asked; the same goes for cairo_create below.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    return fail("Failed to create IOSurface with settings " + surfaceSettings(width, height, bytesPerRow));
  }
  context_ = cairo_create(surface_);
  if (cairo_status(context_) != CAIRO_STATUS_SUCCESS) {
    return fail("Failed to create bitmapContext from IOSurface " + surfaceSettings(width, height, bytesPerRow));
  }

  auto texture = device_->newRenderTarget(platform::gpu::PixelFormat::BGRA8Unorm, width, height,
                                          "Texture from IOSurface " + surfaceSettings(width, height, bytesPerRow));
  if (!texture) return fail("Failed to create " + texture.error().localizedDescription);
  texture_ = std::move(texture.value());
  if (error != nullptr) error->clear();
  return true;
}

void CVNCoreGraphicContext::performDrawing() {
  // The drawing runs under the surface's lock, as an upload must never see
  // half of it; drawing code must not call back into this context.
  std::lock_guard guard(mutex_);
  if (context_ == nullptr || !texture_) return;
  // Cleared by the C library rather than by painting: its fill of a large
  // block skips reading the lines it overwrites, which pixman's stores read
  // first, and pool memory mostly is no longer cached.
  cairo_surface_flush(surface_);
  // Zero is transparent black in premultiplied ARGB. Writing behind cairo's back needs the flush
  // before and the dirty mark after, or cairo could work from stale contents.
  std::memset(pixels_->data, 0, bytesPerRow_ * pixelRows_);
  cairo_surface_mark_dirty(surface_);
  // The context is reused for every drawing on this surface; save and restore keep one drawing's
  // transform, clip or colour from leaking into the next.
  cairo_save(context_);
  // With neither a block nor a drawer the cleared surface still counts as a drawing and is
  // uploaded, which blanks the texture.
  if (drawingBlock_) {
    drawingBlock_(context_);
  } else if (drawer_) {
    drawer_->drawInContext(context_);
  }
  cairo_restore(context_);
  // Finishes cairo's pending work, since uploadIfDirty and copyDrawing read the bytes directly.
  cairo_surface_flush(surface_);
  dirty_ = true;
  drawn_ = true;
  ++drawings_;
}

// Several drawings between two calls cost one upload, of the newest pixels.
void CVNCoreGraphicContext::uploadIfDirty() {
  std::lock_guard guard(mutex_);
  if (!dirty_ || !texture_) return;
  texture_->replaceRegion(pixels_->data, bytesPerRow_);
  dirty_ = false;
}

std::shared_ptr<platform::gpu::Texture> CVNCoreGraphicContext::texture() const {
  std::lock_guard guard(mutex_);
  return texture_;
}

std::shared_ptr<CVNCGDrawableObject> CVNCoreGraphicContext::drawer() const {
  std::lock_guard guard(mutex_);
  return drawer_;
}

void CVNCoreGraphicContext::setDrawer(std::shared_ptr<CVNCGDrawableObject> drawer) {
  std::lock_guard guard(mutex_);
  drawer_ = std::move(drawer);
}

CVNCoreGraphicContext::DrawingBlock CVNCoreGraphicContext::drawingBlock() const {
  std::lock_guard guard(mutex_);
  return drawingBlock_;
}

// An empty block gives the turn back to the drawer. Either way the change shows only after the
// next performDrawing.
void CVNCoreGraphicContext::setDrawingBlock(DrawingBlock block) {
  std::lock_guard guard(mutex_);
  drawingBlock_ = std::move(block);
}

foundation::Size CVNCoreGraphicContext::size() const {
  std::lock_guard guard(mutex_);
  return size_;
}

std::size_t CVNCoreGraphicContext::bytesPerRow() const {
  std::lock_guard guard(mutex_);
  return bytesPerRow_;
}

std::optional<CVNCoreGraphicContext::Drawing> CVNCoreGraphicContext::lastDrawing() const {
  std::lock_guard guard(mutex_);
  if (!drawn_ || !texture_) return std::nullopt;
  return Drawing{texture_->width(), texture_->height(), drawings_};
}

bool CVNCoreGraphicContext::copyDrawing(const Drawing& drawing, std::uint8_t* rows, std::size_t bytesPerRow) const {
  std::lock_guard guard(mutex_);
  // If drawing 3 was asked for and performDrawing has since made number 4, this returns false and
  // leaves `rows` untouched.
  if (!drawn_ || !texture_ || Drawing{texture_->width(), texture_->height(), drawings_} != drawing) return false;
  const std::size_t rowBytes = drawing.width * kBytesPerPixel;
  for (std::size_t row = 0; row < drawing.height; ++row) {
    // The two strides may differ, so rows are copied singly and without padding: at 5 pixels wide,
    // 20 of the 32 bytes. The caller's `bytesPerRow` must be at least width * 4.
    std::memcpy(rows + row * bytesPerRow, pixels_->data + row * bytesPerRow_, rowBytes);
  }
  return true;
}

}  // namespace graphics::items
