#include "engine/render/ItemsOverPicture.h"

#include <algorithm>
#include <cmath>

#include "platform/media/PixelFormat.h"
#include "platform/media/YCbCrEncoding.h"

namespace engine::render {

namespace pm = platform::media;
using platform::gpu::DrawingRows;
using platform::gpu::MemoryAccess;
using platform::gpu::ScissorRect;

namespace {

// Every `step`-th row of `texels` from row `first`: lent to read-backs only, its owner reads it when they are done.
class RowsOfTexels final : public platform::gpu::TextureMemory {
 public:
  RowsOfTexels(std::shared_ptr<std::uint8_t[]> storage, std::size_t bytesPerRow, std::size_t rows, std::size_t first,
               std::size_t step)
      : storage_(std::move(storage)), rowBytes_(bytesPerRow), rowCount_(rows), first_(first), step_(step) {}

  std::size_t bytesPerRow() const override { return rowBytes_ * step_; }
  std::size_t rowCount() const override { return rowCount_; }
  std::uint8_t* beginAccess(MemoryAccess) override { return storage_.get() + first_ * rowBytes_; }
  void endAccess(MemoryAccess) override {}

 private:
  std::shared_ptr<std::uint8_t[]> storage_;
  std::size_t rowBytes_, rowCount_, first_, step_;
};

// The rows of the frame a field holds: every row, or every other from the first of its parity.
struct RowStep {
  std::size_t parity = 0, step = 1;
  std::size_t firstFrom(std::size_t row) const { return step == 1 || row % 2 == parity ? row : row + 1; }
};

std::uint8_t code(float value) { return std::uint8_t(std::clamp(std::floor(value + 0.5f), 1.0f, 254.0f)); }

// Luma, blue and red differences (normalised, chroma about 0) of premultiplied blue, green, red bytes.
struct ItemYCbCr {
  float luma, cb, cr, alpha;
};

void composeOver2vuy(const ItemTexels& items, const ScissorRect& region, RowStep rows, pm::PixelBuffer& picture) {
  const bool hd = pm::yCbCrEncoding(picture).matrix == pm::YCbCrMatrix::BT709;
  const float kr = hd ? 0.2126f : 0.299f, kb = hd ? 0.0722f : 0.114f, kg = 1.0f - kr - kb;
  const auto convert = [&](const std::uint8_t* texel) {
    const float blue = texel[0] / 255.0f, green = texel[1] / 255.0f, red = texel[2] / 255.0f;
    const float luma = kr * red + kg * green + kb * blue;
    return ItemYCbCr{luma, (blue - luma) / (2.0f * (1.0f - kb)), (red - luma) / (2.0f * (1.0f - kr)), texel[3] / 255.0f};
  };
  const auto transparent = [](const std::uint8_t* texel) { return (texel[0] | texel[1] | texel[2] | texel[3]) == 0; };
  // Whole pairs: from the pair the region's first pixel is in to the one its last is in.
  const std::size_t firstPair = region.x / 2, endPair = (region.x + region.width + 1) / 2;
  for (std::size_t y = rows.firstFrom(region.y); y < region.y + region.height; y += rows.step) {
    const std::uint8_t* texel = items.row(y) + firstPair * 8;
    std::uint8_t* pair = picture.baseAddress() + y * picture.bytesPerRow() + firstPair * 4;  // Cb Y0 Cr Y1
    for (std::size_t at = firstPair; at < endPair; ++at, texel += 8, pair += 4) {
      if (transparent(texel) && transparent(texel + 4)) continue;
      const ItemYCbCr left = convert(texel), right = convert(texel + 4);
      const float under = 1.0f - (left.alpha + right.alpha) / 2.0f;
      pair[0] = code(128.0f + 224.0f * (left.cb + right.cb) / 2.0f + under * (pair[0] - 128.0f));
      pair[1] = code(16.0f + 219.0f * left.luma + (1.0f - left.alpha) * (pair[1] - 16.0f));
      pair[2] = code(128.0f + 224.0f * (left.cr + right.cr) / 2.0f + under * (pair[2] - 128.0f));
      pair[3] = code(16.0f + 219.0f * right.luma + (1.0f - right.alpha) * (pair[3] - 16.0f));
    }
  }
}

void composeOverRgb(const ItemTexels& items, const ScissorRect& region, RowStep rows, pm::PixelBuffer& picture) {
  for (std::size_t y = rows.firstFrom(region.y); y < region.y + region.height; y += rows.step) {
    const std::uint8_t* texel = items.row(y) + region.x * 4;
    std::uint8_t* pixel = picture.baseAddress() + y * picture.bytesPerRow() + region.x * 4;
    for (std::size_t x = 0; x < region.width; ++x, texel += 4, pixel += 4) {
      const unsigned through = 255u - texel[3];
      if (through == 255u && (texel[0] | texel[1] | texel[2]) == 0) continue;
      for (std::size_t channel = 0; channel < 4; ++channel)
        pixel[channel] = std::uint8_t(std::min(255u, texel[channel] + (through * pixel[channel] + 127u) / 255u));
    }
  }
}

}  // namespace

ItemTexels::ItemTexels(std::size_t width, std::size_t height)
    : bytesPerRow_(width * 4), height_(height), storage_(new std::uint8_t[width * 4 * height]) {}

std::shared_ptr<platform::gpu::TextureMemory> ItemTexels::memoryFor(DrawingRows rows) const {
  if (rows == DrawingRows::All) return std::make_shared<RowsOfTexels>(storage_, bytesPerRow_, height_, 0, 1);
  // A field's texture row j holds frame row 2j (even) or 2j + 1 (odd).
  const std::size_t first = rows == DrawingRows::Odd ? 1 : 0;
  return std::make_shared<RowsOfTexels>(storage_, bytesPerRow_, (height_ + 1 - first) / 2, first, 2);
}

bool composeItemsOver(const ItemTexels& items, const std::vector<ScissorRect>& regions, DrawingRows rows,
                      pm::PixelBuffer& picture) {
  const auto format = picture.pixelFormatType();
  const bool yCbCr = format == pm::kPixelFormat422YpCbCr8;
  if ((!yCbCr && format != pm::kPixelFormat32BGRA && format != pm::kPixelFormat32RGBA) || picture.isPlanar() ||
      picture.width() != items.width() || picture.height() != items.height())
    return false;
  for (const ScissorRect& region : regions) {
    if (region.x + region.width > items.width() || region.y + region.height > items.height()) return false;
  }
  if (picture.lockBaseAddress(pm::PixelBufferLockFlags::None) != pm::kCVReturnSuccess) return false;
  const RowStep step = rows == DrawingRows::All ? RowStep{} : RowStep{rows == DrawingRows::Odd ? 1u : 0u, 2};
  for (const ScissorRect& region : regions) {
    if (yCbCr) {
      composeOver2vuy(items, region, step, picture);
    } else {
      composeOverRgb(items, region, step, picture);
    }
  }
  picture.unlockBaseAddress(pm::PixelBufferLockFlags::None);
  return true;
}

}  // namespace engine::render
