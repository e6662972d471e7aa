#pragma once
// Items drawn alone (premultiplied, over transparent) into 8-bit targets,
// read back and composed on the processor over a copy of the picture they
// are drawn over, within the regions they cover: what drawing them over the
// picture and converting would give, within rounding. Alpha blending commutes
// with the R'G'B' to Y'CbCr conversion, so over a '2vuy' picture the items
// are converted by the output's matrix and blended over its codes, each
// pair's chroma the mean of its two pixels' as the final pass takes it; over
// 'BGRA' or 'RGBA' channel for channel. Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/TextureMemory.h"
#include "platform/media/PixelBuffer.h"

namespace engine::render {

// A frame's worth of 8-bit texels (4 bytes a pixel, rows top first) the
// items are read back into. Its storage is touched only where read into.
class ItemTexels {
 public:
  ItemTexels(std::size_t width, std::size_t height);

  // Memory a texture holding `rows` of the frame reads back into: those rows of these texels.
  std::shared_ptr<platform::gpu::TextureMemory> memoryFor(platform::gpu::DrawingRows rows) const;
  const std::uint8_t* row(std::size_t y) const { return storage_.get() + y * bytesPerRow_; }
  std::size_t width() const { return bytesPerRow_ / 4; }
  std::size_t height() const { return height_; }

 private:
  std::size_t bytesPerRow_;
  std::size_t height_;
  std::shared_ptr<std::uint8_t[]> storage_;
};

// Composes `items` (premultiplied; blue, green, red, alpha over '2vuy',
// else in the picture's own byte order) over the rows of `picture` that
// `rows` holds, within `regions` (output pixels, whole pixel pairs on
// '2vuy'). False when the picture is of another size or format, or cannot be
// locked.
bool composeItemsOver(const ItemTexels& items, const std::vector<platform::gpu::ScissorRect>& regions,
                      platform::gpu::DrawingRows rows, platform::media::PixelBuffer& picture);

}  // namespace engine::render
