// Items composed on the processor over a picture give what drawing them over
// it and converting gives: over '2vuy', the R'G'B' composite converted as the
// final pass converts it (each pair's chroma the mean of its pixels'), within
// a code; over 'BGRA', premultiplied over channel for channel. Outside the
// regions, and where the items are transparent, the picture keeps its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/render/ItemsOverPicture.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelFormat.h"

namespace {

namespace pm = platform::media;
using engine::render::ItemTexels;
using platform::gpu::DrawingRows;
using platform::gpu::MemoryAccess;
using platform::gpu::ScissorRect;

constexpr std::size_t kWidth = 8, kHeight = 4;

std::shared_ptr<pm::PixelBuffer> pictureOf(pm::FourCharCode format, std::size_t height, std::uint8_t byte) {
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = format;
  attributes.width = kWidth;
  attributes.height = height;
  std::shared_ptr<pm::PixelBufferPool> pool;
  std::shared_ptr<pm::PixelBuffer> picture;
  EXPECT_EQ(pm::PixelBufferPool::create(attributes, &pool), pm::kCVReturnSuccess);
  EXPECT_EQ(pool->createPixelBuffer(&picture), pm::kCVReturnSuccess);
  picture->lockBaseAddress(pm::PixelBufferLockFlags::None);
  std::memset(picture->baseAddress(), byte, picture->bytesPerRow() * picture->height());
  picture->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  return picture;
}

// Writes premultiplied blue, green, red, alpha at (x, y) through a read-back's memory of all rows.
void setTexel(const ItemTexels& items, std::size_t x, std::size_t y, const std::array<std::uint8_t, 4>& bgra) {
  const auto memory = items.memoryFor(DrawingRows::All);
  std::uint8_t* rows = memory->beginAccess(MemoryAccess::Write);
  std::memcpy(rows + y * memory->bytesPerRow() + x * 4, bgra.data(), 4);
  memory->endAccess(MemoryAccess::Write);
}

// What the final pass gives for R'G'B' (0 to 1) by BT.709 or BT.601: luma, Cb, Cr codes before rounding.
std::array<double, 3> codesOf(double red, double green, double blue, bool hd) {
  const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114;
  const double luma = kr * red + (1 - kr - kb) * green + kb * blue;
  return {16 + 219 * luma, 128 + 224 * (blue - luma) / (2 * (1 - kb)), 128 + 224 * (red - luma) / (2 * (1 - kr))};
}

// A '2vuy' pair's R'G'B' (0 to 1), each pixel with the pair's chroma.
std::array<std::array<double, 3>, 2> rgbOfPair(const std::array<int, 4>& pair, bool hd) {
  const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114;
  const double cb = (pair[0] - 128) / 224.0, cr = (pair[2] - 128) / 224.0;
  std::array<std::array<double, 3>, 2> rgb;
  for (int pixel = 0; pixel < 2; ++pixel) {
    const double luma = (pair[1 + 2 * pixel] - 16) / 219.0;
    const double red = luma + 2 * (1 - kr) * cr, blue = luma + 2 * (1 - kb) * cb;
    rgb[pixel] = {red, (luma - kr * red - kb * blue) / (1 - kr - kb), blue};
  }
  return rgb;
}

TEST(ItemsOverPictureTest, OverYCbCrItIsTheRgbCompositeConvertedWithinACode) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> left, right;  // premultiplied blue, green, red, alpha
    std::size_t height;                       // up to 576 rows: BT.601
  };
  const Case cases[] = {
      {"opaque white and black", {255, 255, 255, 255}, {0, 0, 0, 255}, kHeight},
      {"half transparent red beside transparent", {0, 0, 128, 128}, {0, 0, 0, 0}, kHeight},
      {"a band's blue at 220", {104, 35, 17, 220}, {104, 35, 17, 220}, kHeight},
      {"green at a quarter, SD", {0, 64, 0, 64}, {10, 20, 30, 200}, 576},
      {"green at a quarter, HD", {0, 64, 0, 64}, {10, 20, 30, 200}, 578},
  };
  const std::array<int, 4> under{90, 60, 170, 200};  // Cb Y0 Cr Y1: within what R'G'B' carries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool hd = c.height > 576;
    auto picture = pictureOf(pm::kPixelFormat422YpCbCr8, c.height, 0);
    picture->lockBaseAddress(pm::PixelBufferLockFlags::None);
    for (std::size_t y = 0; y < c.height; ++y) {
      for (std::size_t pair = 0; pair < kWidth / 2; ++pair)
        for (int at = 0; at < 4; ++at) picture->baseAddress()[y * picture->bytesPerRow() + pair * 4 + at] = under[at];
    }
    picture->unlockBaseAddress(pm::PixelBufferLockFlags::None);
    ItemTexels items(kWidth, c.height);
    for (std::size_t y = 0; y < c.height; ++y)
      for (std::size_t x = 0; x < kWidth; ++x) setTexel(items, x, y, {0, 0, 0, 0});
    setTexel(items, 2, 1, c.left);
    setTexel(items, 3, 1, c.right);
    ASSERT_TRUE(engine::render::composeItemsOver(items, {{2, 1, 2, 1}}, platform::gpu::DrawingRows::All, *picture));

    const auto rgb = rgbOfPair(under, hd);
    std::array<std::array<double, 3>, 2> composed;
    for (int pixel = 0; pixel < 2; ++pixel) {
      const auto& texel = pixel == 0 ? c.left : c.right;
      const double alpha = texel[3] / 255.0;
      composed[pixel] = codesOf(texel[2] / 255.0 + (1 - alpha) * rgb[pixel][0],
                                texel[1] / 255.0 + (1 - alpha) * rgb[pixel][1],
                                texel[0] / 255.0 + (1 - alpha) * rgb[pixel][2], hd);
    }
    const std::array<double, 4> expected{(composed[0][1] + composed[1][1]) / 2, composed[0][0],
                                         (composed[0][2] + composed[1][2]) / 2, composed[1][0]};
    picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
    for (std::size_t y = 0; y < c.height; ++y) {
      for (std::size_t pair = 0; pair < kWidth / 2; ++pair) {
        const std::uint8_t* is = picture->baseAddress() + y * picture->bytesPerRow() + pair * 4;
        for (int at = 0; at < 4; ++at) {
          if (y == 1 && pair == 1) {
            EXPECT_NEAR(is[at], std::clamp(expected[at], 1.0, 254.0), 1.0) << "byte " << at;
          } else {
            ASSERT_EQ(is[at], under[at]) << "outside, row " << y << ", pair " << pair;
          }
        }
      }
    }
    picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  }
}

TEST(ItemsOverPictureTest, OverRgbItIsPremultipliedOverChannelForChannel) {
  auto picture = pictureOf(pm::kPixelFormat32BGRA, kHeight, 200);
  ItemTexels items(kWidth, kHeight);
  setTexel(items, 5, 2, {10, 0, 100, 128});
  setTexel(items, 6, 2, {0, 0, 0, 0});
  ASSERT_TRUE(engine::render::composeItemsOver(items, {{5, 2, 2, 1}}, platform::gpu::DrawingRows::All, *picture));
  picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* is = picture->baseAddress() + y * picture->bytesPerRow() + x * 4;
      // 200 under 127/255 left through is 99.6.
      const std::array<int, 4> expected = x == 5 && y == 2 ? std::array<int, 4>{110, 100, 200, 228}
                                                           : std::array<int, 4>{200, 200, 200, 200};
      EXPECT_EQ((std::array<int, 4>{is[0], is[1], is[2], is[3]}), expected) << x << ", " << y;
    }
  }
  picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
}

// Each field's texture reads back into its own rows of the frame's texels.
TEST(ItemsOverPictureTest, AFieldsMemoryHoldsItsOwnRowsOfTheFrame) {
  ItemTexels items(kWidth, 5);
  const auto even = items.memoryFor(DrawingRows::Even), odd = items.memoryFor(DrawingRows::Odd);
  EXPECT_EQ(even->rowCount(), 3u);
  EXPECT_EQ(odd->rowCount(), 2u);
  EXPECT_EQ(even->bytesPerRow(), 2 * kWidth * 4);
  for (const auto& [memory, first] : {std::pair{even, 0}, std::pair{odd, 1}}) {
    std::uint8_t* rows = memory->beginAccess(MemoryAccess::Write);
    for (std::size_t row = 0; row < memory->rowCount(); ++row) rows[row * memory->bytesPerRow()] = std::uint8_t(first);
    memory->endAccess(MemoryAccess::Write);
  }
  for (std::size_t y = 0; y < 5; ++y) EXPECT_EQ(items.row(y)[0], y % 2) << "frame row " << y;
}

}  // namespace
