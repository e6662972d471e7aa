#pragma once
// CVNCoreGraphicContext: a cairo surface an item draws its content in (shapes,
// text, the chessboard) and the GPU texture that shows it. cairo's
// premultiplied 32-bit ARGB in little-endian memory is the texture's BGRA
// (format 80), so the bytes go up unchanged: once per drawing, when the
// render thread next samples the texture (uploadIfDirty), never per frame.
//
// Threads: the owning item draws on its drawing queue while the renderer
// uploads on its own; one mutex guards the surface, the pixels and the dirty
// mark, so an upload never sees half a drawing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <cairo.h>

#include "foundation/geometry/Geometry.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/media/SurfaceRecycler.h"

namespace graphics::items {

// Draws into a cairo context when there is no drawing block.
class CVNCGDrawableObject {
 public:
  virtual ~CVNCGDrawableObject() = default;
  virtual void drawInContext(cairo_t* context) = 0;
};

// cairo's largest image surface, on either side.
inline constexpr std::size_t kMaxCoreGraphicSurfaceSide = 32767;

// An item's drawing may reach past the output (moves, crawls), but holds no
// more pixels than this many of the output's frames.
inline constexpr double kMaxSurfaceOutputFrames = 4;
// Why a drawing of `size` is too large for an output of `output`; none when
// it fits or when there is no output to measure it by.
std::optional<std::string> surfaceSizeErrorForOutput(foundation::Size size, foundation::Size output);

class CVNCoreGraphicContext {
 public:
  using DrawingBlock = std::function<void(cairo_t*)>;

  explicit CVNCoreGraphicContext(std::shared_ptr<platform::gpu::Device> device);
  ~CVNCoreGraphicContext();
  CVNCoreGraphicContext(const CVNCoreGraphicContext&) = delete;
  CVNCoreGraphicContext& operator=(const CVNCoreGraphicContext&) = delete;

  // A surface and texture of max(1, truncated) width and height; the same
  // whole size keeps what there is. False with the reason in `error` (may be
  // null); the old surface is gone by then and nothing is drawn until a
  // later update succeeds.
  bool updateCGContextAndBufferWithSize(foundation::Size size, std::string* error);
  // Clears the surface, runs the drawing block, else the drawer, and marks the
  // pixels for upload. Nothing without a surface.
  void performDrawing();
  // Render thread, before sampling texture(): hands newly drawn pixels to it.
  void uploadIfDirty();

  std::shared_ptr<platform::gpu::Texture> texture() const;
  const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }
  std::shared_ptr<CVNCGDrawableObject> drawer() const;
  void setDrawer(std::shared_ptr<CVNCGDrawableObject> drawer);
  DrawingBlock drawingBlock() const;
  void setDrawingBlock(DrawingBlock block);
  // The size asked for, at least 1 × 1, before truncation.
  foundation::Size size() const;
  // Of the current surface; 0 before the first update.
  std::size_t bytesPerRow() const;

  // The pixels of the last drawing: their size and which drawing it was
  // (counted from 1). None before a drawing on the current surface.
  struct Drawing {
    std::size_t width = 0;
    std::size_t height = 0;
    std::uint64_t number = 0;
    friend bool operator==(const Drawing&, const Drawing&) = default;
  };
  std::optional<Drawing> lastDrawing() const;
  // Copies the rows of `drawing` into `rows` (`bytesPerRow` apart) while it
  // is still the last one; false when another drawing or surface replaced it.
  bool copyDrawing(const Drawing& drawing, std::uint8_t* rows, std::size_t bytesPerRow) const;

 private:
  void releaseSurface();  // under mutex_

  const std::shared_ptr<platform::gpu::Device> device_;
  mutable std::mutex mutex_;
  std::optional<platform::media::SurfaceMapping> pixels_;  // guarded by mutex_; from the picture memory pool
  std::size_t pixelRows_ = 0;                        // guarded by mutex_
  cairo_surface_t* surface_ = nullptr;               // guarded by mutex_; over pixels_
  cairo_t* context_ = nullptr;                       // guarded by mutex_
  std::size_t bytesPerRow_ = 0;                      // guarded by mutex_
  std::shared_ptr<platform::gpu::Texture> texture_;  // guarded by mutex_
  std::shared_ptr<CVNCGDrawableObject> drawer_;      // guarded by mutex_
  DrawingBlock drawingBlock_;                        // guarded by mutex_
  foundation::Size size_;                            // guarded by mutex_
  bool dirty_ = false;                               // guarded by mutex_
  std::uint64_t drawings_ = 0;                       // guarded by mutex_
  bool drawn_ = false;                               // guarded by mutex_; the current surface holds a drawing
};

}  // namespace graphics::items
