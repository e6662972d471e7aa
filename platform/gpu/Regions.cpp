/*
 * Turns rectangles given in a drawing's pixels into the texture rows a target really holds, and
 * uses them to scissor, clear and read back. A target may hold all rows of its drawing or just the
 * even or odd ones, so heldRows does the conversion that scissorTo and readRegionsIntoMemory build
 * on. Callers pass drawing rows and must not convert them first, or the rows would be halved
 * twice.
 */
#include "platform/gpu/Regions.h"

#include <GL/glcorearb.h>

#include <algorithm>

#include "platform/gpu/GlFormats.h"
#include "platform/gpu/GlState.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureMemory.h"

namespace platform::gpu::detail {

std::optional<ScissorRect> intersection(const ScissorRect& a, const ScissorRect& b) {
  const std::size_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const std::size_t right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  // Comes before the subtractions, which would wrap around in std::size_t. Rectangles that only
  // touch have no intersection: columns 0 to 9 and 10 to 19 give none.
  if (right <= left || bottom <= top) return std::nullopt;
  return ScissorRect{left, top, right - left, bottom - top};
}

ScissorRect heldRows(const ScissorRect& rect, DrawingRows rows) {
  if (rows == DrawingRows::All) return rect;
  // Texture row j holds drawing row 2j + first.
  const std::size_t first = rows == DrawingRows::Odd ? 1 : 0;
  // Finds the first texture row whose drawing row is at or after the given one. For drawing rows 3
  // to 6, an even target gives 2 up to 4 (drawing rows 4 and 6) and an odd one 1 up to 3 (rows 3
  // and 5). A single row of the other field gives height 0.
  const auto rowAtOrAfter = [first](std::size_t drawingRow) {
    return drawingRow <= first ? 0 : (drawingRow - first + 1) / 2;
  };
  const std::size_t top = rowAtOrAfter(rect.y), bottom = rowAtOrAfter(rect.y + rect.height);
  return {rect.x, top, rect.width, bottom - top};
}

// On false the GL scissor is left as it was, so the caller must skip its draw or clear.
bool scissorTo(const ScissorRect& rect, DrawingRows rows) {
  const ScissorRect held = heldRows(rect, rows);
  if (held.width == 0 || held.height == 0) return false;
  // Window y 0 is row 0, the top, so the rectangle needs no flipping.
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<GLint>(held.x), static_cast<GLint>(held.y), static_cast<GLsizei>(held.width),
            static_cast<GLsizei>(held.height));
  return true;
}

void clearRegions(std::size_t index, const ClearColor& colour, const std::vector<ScissorRect>& regions,
                  DrawingRows rows) {
  const GLfloat values[4] = {static_cast<GLfloat>(colour.red), static_cast<GLfloat>(colour.green),
                             static_cast<GLfloat>(colour.blue), static_cast<GLfloat>(colour.alpha)};
  for (const ScissorRect& region : regions) {
    if (scissorTo(region, rows)) glClearBufferfv(GL_COLOR, static_cast<GLint>(index), values);
  }
  // Leaves the test off, so the last region does not limit what follows.
  glDisable(GL_SCISSOR_TEST);
}

bool readRegionsIntoMemory(Texture& texture, const std::vector<ScissorRect>& regions, TextureMemory& memory,
                           GlState& state) {
  const GlFormat format = glFormatOf(texture.pixelFormat());
  const std::size_t texel = bytesPerTexel(texture.pixelFormat());
  const std::size_t texels = storedWidth(texture.pixelFormat(), texture.width());
  const std::size_t bytesPerRow = memory.bytesPerRow();
  // The row length given to GL below counts texels, so a row must be a whole number of them: 1030
  // bytes of 4-byte texels cannot be expressed.
  if (memory.rowCount() < texture.height() || bytesPerRow < texture.storedBytesPerRow() || bytesPerRow % texel != 0)
    return false;
  // Every region is checked before memory is opened, so a refused call writes nothing. Columns are
  // stored texels, rows are the drawing's.
  for (const ScissorRect& region : regions) {
    if (region.x + region.width > texels || region.y + region.height > texture.drawingHeight()) return false;
  }
  const std::uint32_t name = texture.glNameForUse();
  std::uint8_t* const base = memory.beginAccess(MemoryAccess::Write);
  if (base == nullptr) return false;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, state.framebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
  // What the last pass left in the other attachments may be gone by now.
  for (GLenum index = 1; index < kMaxColorAttachments; ++index)
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, GL_TEXTURE_2D, 0, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // With alignment 1 GL adds no padding, and the row length sets rows bytesPerRow apart even when
  // a region is narrower.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / texel));
  for (const ScissorRect& region : regions) {
    const ScissorRect held = heldRows(region, texture.drawingRows());
    if (held.height == 0) continue;
    // Memory rows follow texture rows, not drawing rows. With even rows, 4-byte texels and 256
    // bytes a row, a region at x 8, y 4 starts at held row 2, byte 2 * 256 + 8 * 4 = 544.
    glReadPixels(static_cast<GLint>(held.x), static_cast<GLint>(held.y), static_cast<GLsizei>(held.width),
                 static_cast<GLsizei>(held.height), format.format, format.type,
                 base + held.y * bytesPerRow + held.x * texel);
  }
  // The row length is context state and would otherwise skew later reads.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  memory.endAccess(MemoryAccess::Write);
  return true;
}

}  // namespace platform::gpu::detail
