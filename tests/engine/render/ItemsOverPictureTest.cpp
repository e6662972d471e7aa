// Items composed on the processor over a picture give what drawing them over
// it and converting gives: over '2vuy', the R'G'B' composite converted as the
// final pass converts it (each pair's chroma the mean of its pixels'), within
// a code; over 'BGRA', premultiplied over channel for channel. Outside the
// regions, and where the items are transparent, the picture keeps its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/render/ItemsOverPicture.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/YCbCrEncoding.h"

namespace {

namespace pm = platform::media;
using engine::render::ItemTexels;
using platform::gpu::DrawingRows;
using platform::gpu::MemoryAccess;
using platform::gpu::ScissorRect;

constexpr std::size_t kWidth = 8, kHeight = 4;

std::shared_ptr<pm::PixelBuffer> pictureOf(pm::FourCharCode format, std::size_t width, std::size_t height,
                                           std::uint8_t byte) {
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = format;
  attributes.width = width;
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

using Texel = std::array<std::uint8_t, 4>;  // premultiplied blue, green, red, alpha
using Pair = std::array<int, 4>;            // Cb Y0 Cr Y1

// Items all transparent, and a '2vuy' picture of `width` by `height` with `under` in every pair, by the matrix of
// `hd`.
struct YCbCrScene {
  ItemTexels items;
  std::shared_ptr<pm::PixelBuffer> picture;

  YCbCrScene(std::size_t width, std::size_t height, const Pair& under, bool hd)
      : items(width, height), picture(pictureOf(pm::kPixelFormat422YpCbCr8, width, height, 0)) {
    pm::attachYCbCrDescription(*picture, hd ? pm::YCbCrMatrix::BT709 : pm::YCbCrMatrix::BT601, false);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) setTexel(items, x, y, {0, 0, 0, 0});
      setUnder(y, under);
    }
  }
  void setUnder(std::size_t y, const Pair& under) {
    picture->lockBaseAddress(pm::PixelBufferLockFlags::None);
    for (std::size_t pair = 0; pair < picture->width() / 2; ++pair)
      for (int at = 0; at < 4; ++at) picture->baseAddress()[y * picture->bytesPerRow() + pair * 4 + at] = under[at];
    picture->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  }
  Pair pairAt(std::size_t pair, std::size_t y) {
    picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
    const std::uint8_t* is = picture->baseAddress() + y * picture->bytesPerRow() + pair * 4;
    const Pair codes{is[0], is[1], is[2], is[3]};
    picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
    return codes;
  }
};

// What the final pass gives for R'G'B' (0 to 1) by BT.709 or BT.601: luma, Cb, Cr codes before rounding.
std::array<double, 3> codesOf(double red, double green, double blue, bool hd) {
  const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114;
  const double luma = kr * red + (1 - kr - kb) * green + kb * blue;
  return {16 + 219 * luma, 128 + 224 * (blue - luma) / (2 * (1 - kb)), 128 + 224 * (red - luma) / (2 * (1 - kr))};
}

// A '2vuy' pair's R'G'B' (0 to 1), each pixel with the pair's chroma.
std::array<std::array<double, 3>, 2> rgbOfPair(const Pair& pair, bool hd) {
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

// The codes, before rounding and within 1 to 254, of `left` and `right` composed in R'G'B' over `under` and
// converted, the pair's chroma the mean of its pixels'.
std::array<double, 4> expectedPair(const Texel& left, const Texel& right, const Pair& under, bool hd) {
  const auto rgb = rgbOfPair(under, hd);
  std::array<std::array<double, 3>, 2> composed;
  for (int pixel = 0; pixel < 2; ++pixel) {
    const Texel& texel = pixel == 0 ? left : right;
    const double alpha = texel[3] / 255.0;
    composed[pixel] = codesOf(texel[2] / 255.0 + (1 - alpha) * rgb[pixel][0],
                              texel[1] / 255.0 + (1 - alpha) * rgb[pixel][1],
                              texel[0] / 255.0 + (1 - alpha) * rgb[pixel][2], hd);
  }
  std::array<double, 4> expected{(composed[0][1] + composed[1][1]) / 2, composed[0][0],
                                 (composed[0][2] + composed[1][2]) / 2, composed[1][0]};
  for (double& value : expected) value = std::clamp(value, 1.0, 254.0);
  return expected;
}

TEST(ItemsOverPictureTest, OverYCbCrItIsTheRgbCompositeConvertedWithinACode) {
  struct Case {
    const char* name;
    Texel left, right;  // pixels 2 and 3 of row 1; pixels 4 and 5 hold `right` and `left`
    bool hd;
    ScissorRect region;
    std::size_t pairs;  // composed from pair 1 on: whole pairs the region touches
  };
  const Case cases[] = {
      {"opaque white and black", {255, 255, 255, 255}, {0, 0, 0, 255}, true, {2, 1, 2, 1}, 1},
      {"half transparent red beside transparent", {0, 0, 128, 128}, {0, 0, 0, 0}, true, {2, 1, 2, 1}, 1},
      {"a band's blue at 220", {104, 35, 17, 220}, {104, 35, 17, 220}, true, {2, 1, 2, 1}, 1},
      {"green at a quarter, SD", {0, 64, 0, 64}, {10, 20, 30, 200}, false, {2, 1, 2, 1}, 1},
      {"green at a quarter, HD", {0, 64, 0, 64}, {10, 20, 30, 200}, true, {2, 1, 2, 1}, 1},
      {"a region from an odd pixel takes its pair whole", {0, 64, 0, 64}, {10, 20, 30, 200}, false, {3, 1, 1, 1}, 1},
      {"a region to an even pixel takes its pair whole", {0, 64, 0, 64}, {10, 20, 30, 200}, true, {2, 1, 3, 1}, 2},
      {"odd at both ends", {255, 255, 255, 255}, {0, 0, 128, 128}, false, {3, 1, 2, 1}, 2},
  };
  const Pair under{90, 60, 170, 200};  // within what R'G'B' carries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YCbCrScene scene(kWidth, kHeight, under, c.hd);
    const std::pair<std::size_t, Texel> placed[] = {{2, c.left}, {3, c.right}, {4, c.right}, {5, c.left}};
    for (const auto& [x, texel] : placed) setTexel(scene.items, x, 1, texel);
    ASSERT_TRUE(engine::render::composeItemsOver(scene.items, {c.region}, DrawingRows::All, *scene.picture));

    const std::array<double, 4> composed[] = {expectedPair(c.left, c.right, under, c.hd),
                                              expectedPair(c.right, c.left, under, c.hd)};
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t pair = 0; pair < kWidth / 2; ++pair) {
        const Pair is = scene.pairAt(pair, y);
        if (y == 1 && pair >= 1 && pair < 1 + c.pairs) {
          for (int at = 0; at < 4; ++at) EXPECT_NEAR(is[at], composed[pair - 1][at], 1.0) << "pair " << pair;
        } else {
          ASSERT_EQ(is, under) << "outside, row " << y << ", pair " << pair;
        }
      }
    }
  }
}

// Across alphas, colours (a few brighter than their alpha allows) and pictures under them, by either matrix, each
// code is the nearest, within 1 to 254, to what composing in R'G'B' and converting gives.
TEST(ItemsOverPictureTest, OverYCbCrEachCodeIsTheNearest) {
  const int alphas[] = {0, 1, 2, 64, 127, 128, 200, 254, 255};
  std::vector<Texel> texels;
  for (const int alpha : alphas) {
    const int parts[] = {0, alpha / 2, alpha};
    for (const int blue : parts)
      for (const int green : parts)
        for (const int red : parts) texels.push_back({std::uint8_t(blue), std::uint8_t(green), std::uint8_t(red),
                                                      std::uint8_t(alpha)});
  }
  texels.insert(texels.end(), {{255, 255, 255, 0}, {0, 0, 255, 16}, {255, 0, 0, 128}});  // brighter than opaque
  // Each left texel beside another of another alpha and colour.
  const auto rightOf = [&](std::size_t left) { return texels[(left * 7 + 31) % texels.size()]; };
  const Pair unders[] = {{90, 60, 170, 200}, {16, 1, 240, 254}, {128, 235, 128, 16}, {240, 16, 16, 235}};
  const std::size_t width = texels.size() * 2, height = std::size(unders);
  for (const bool hd : {false, true}) {
    SCOPED_TRACE(hd ? "BT.709" : "BT.601");
    YCbCrScene scene(width, height, unders[0], hd);
    for (std::size_t y = 0; y < height; ++y) {
      scene.setUnder(y, unders[y]);
      for (std::size_t pair = 0; pair < texels.size(); ++pair) {
        setTexel(scene.items, 2 * pair, y, texels[pair]);
        setTexel(scene.items, 2 * pair + 1, y, rightOf(pair));
      }
    }
    ASSERT_TRUE(engine::render::composeItemsOver(scene.items, {{0, 0, width, height}}, DrawingRows::All,
                                                 *scene.picture));
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t pair = 0; pair < texels.size(); ++pair) {
        const Pair is = scene.pairAt(pair, y);
        const auto expected = expectedPair(texels[pair], rightOf(pair), unders[y], hd);
        for (int at = 0; at < 4; ++at)
          ASSERT_NEAR(is[at], expected[at], 0.5 + 1.0 / 32) << "row " << y << ", pair " << pair << ", byte " << at;
      }
    }
  }
}

TEST(ItemsOverPictureTest, OverRgbItIsPremultipliedOverChannelForChannel) {
  auto picture = pictureOf(pm::kPixelFormat32BGRA, kWidth, kHeight, 200);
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
