/*
 * Fills the rows of one field, or of the whole frame, from a picture or with black. Planar or
 * mismatched buffers are refused before anything is locked, and the target is written only once
 * the source, if there is one, is locked too. Rows of the other field keep their contents, so an
 * even and an odd call together make up one frame.
 */
#include "engine/render/FieldRows.h"

#include <algorithm>
#include <cstring>

#include "media/decoders/FrameConverter.h"

namespace engine::render {

namespace pm = platform::media;
using platform::gpu::DrawingRows;

bool writeFieldRows(pm::PixelBuffer* from, pm::PixelBuffer& to, DrawingRows rows) {
  if (to.isPlanar()) return false;
  if (from && (from->pixelFormatType() != to.pixelFormatType() || from->width() != to.width() ||
               from->height() != to.height() || from->isPlanar()))
    return false;
  if (from && from->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) != pm::kCVReturnSuccess) return false;
  bool written = false;
  if (to.lockBaseAddress(pm::PixelBufferLockFlags::None) == pm::kCVReturnSuccess) {
    const std::size_t first = rows == DrawingRows::Odd ? 1 : 0, step = rows == DrawingRows::All ? 1 : 2;
    // One copy takes the row padding along, so it needs equal strides and every row wanted.
    if (from && step == 1 && from->bytesPerRow() == to.bytesPerRow()) {
      std::memcpy(to.baseAddress(), from->baseAddress(), to.bytesPerRow() * to.height());
    } else {
      // The shorter stride bounds each copy, so differing padding overruns neither buffer.
      const std::size_t rowBytes = from ? std::min(from->bytesPerRow(), to.bytesPerRow()) : 0;
      for (std::size_t row = first; row < to.height(); row += step) {
        if (from) {
          std::memcpy(to.baseAddress() + row * to.bytesPerRow(), from->baseAddress() + row * from->bytesPerRow(),
                      rowBytes);
        } else {
          media::FrameConverter::fillBlack(to, {row, 1});
        }
      }
    }
    to.unlockBaseAddress(pm::PixelBufferLockFlags::None);
    written = true;
  }
  if (from) from->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  return written;
}

}  // namespace engine::render
