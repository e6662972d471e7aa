#include "engine/render/ItemsOverPicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// Codes in fixed point with 17 fractional bits: 2^17 / 255 and 2^17 / 510 are within 0.01 of 514 and 257, so what
// is left through of the picture costs one multiply, and a code stays within 0.01 of the exact one before rounding.
constexpr int kFractionBits = 17;
constexpr std::int32_t kThroughPixel = 514;  // times (255 - alpha): the part of a pixel left through
constexpr std::int32_t kThroughPair = 257;   // times (510 - both alphas): of a pair's chroma

std::int32_t fixed(double value) { return std::int32_t(std::lround(value * (1 << kFractionBits))); }

std::uint8_t code(std::int32_t value) {
  return std::uint8_t(std::clamp((value + (1 << (kFractionBits - 1))) >> kFractionBits, 1, 254));
}

using Weights = std::array<std::int32_t, 3>;  // of blue, green and red bytes

std::int32_t weighted(const Weights& weights, int blue, int green, int red) {
  return weights[0] * blue + weights[1] * green + weights[2] * red;
}

// The matrix's weights: of a pixel's bytes in its luma code, and of a pair's sums in its chroma codes.
struct MatrixWeights {
  Weights luma, cb, cr;
};

MatrixWeights weightsOf(pm::YCbCrMatrix matrix) {
  const bool hd = matrix == pm::YCbCrMatrix::BT709;
  const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114;
  const double k[3] = {kb, 1 - kr - kb, kr};
  MatrixWeights weights;
  for (int channel = 0; channel < 3; ++channel) {
    weights.luma[channel] = fixed(219 * k[channel] / 255);
    // Cb is 224 (blue - luma) / (2 (1 - kb)), Cr likewise; a pair's is the mean of its two pixels'.
    weights.cb[channel] = fixed(224 * ((channel == 0) - k[channel]) / (2 * (1 - kb)) / 510);
    weights.cr[channel] = fixed(224 * ((channel == 2) - k[channel]) / (2 * (1 - kr)) / 510);
  }
  return weights;
}

void composeOver2vuy(const ItemTexels& items, const ScissorRect& region, RowStep rows, pm::PixelBuffer& picture) {
  const MatrixWeights weights = weightsOf(pm::yCbCrEncoding(picture).matrix);
  const std::int32_t black = 16 << kFractionBits, zero = 128 << kFractionBits;
  // Whole pairs: from the pair the region's first pixel is in to the one its last is in.
  const std::size_t firstPair = region.x / 2, endPair = (region.x + region.width + 1) / 2;
  for (std::size_t y = rows.firstFrom(region.y); y < region.y + region.height; y += rows.step) {
    const std::uint8_t* texel = items.row(y) + firstPair * 8;
    std::uint8_t* pair = picture.baseAddress() + y * picture.bytesPerRow() + firstPair * 4;  // Cb Y0 Cr Y1
    for (std::size_t at = firstPair; at < endPair; ++at, texel += 8, pair += 4) {
      std::uint64_t both;
      std::memcpy(&both, texel, sizeof both);
      if (both == 0) continue;  // both transparent
      const std::uint8_t *left = texel, *right = texel + 4;
      const int blue = left[0] + right[0], green = left[1] + right[1], red = left[2] + right[2];
      const std::int32_t throughPair = (510 - left[3] - right[3]) * kThroughPair;
      pair[0] = code(zero + weighted(weights.cb, blue, green, red) + throughPair * (pair[0] - 128));
      pair[1] = code(black + weighted(weights.luma, left[0], left[1], left[2]) +
                     (255 - left[3]) * kThroughPixel * (pair[1] - 16));
      pair[2] = code(zero + weighted(weights.cr, blue, green, red) + throughPair * (pair[2] - 128));
      pair[3] = code(black + weighted(weights.luma, right[0], right[1], right[2]) +
                     (255 - right[3]) * kThroughPixel * (pair[3] - 16));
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
