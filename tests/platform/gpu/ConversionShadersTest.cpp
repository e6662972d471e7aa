// The 4:2:2 conversion functions of the shader library: code ramps through
// RGBA16 and back bit for bit, our packings as ffmpeg reads them, the matrix
// the colour rule chooses by picture height, and BGRA unchanged.

#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu/Device.h"
#include "platform/media/YCbCrEncoding.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuDrawing.h"
#include "tests/common/gpu/GpuTestDevice.h"

namespace platform::gpu {
namespace {

using testing_support::drawOnGpu;
using testing_support::GpuDraw;
using testing_support::gpuTextureWith;

// A multiple of 6, so whole 'v210' groups fill a row: 48 pixels are 8 groups of 4 words, 128 bytes
// with no padding. It is also even, as the chroma pairs need.
constexpr std::size_t kWidth = 48;

// Codes of a 4:2:2 picture: one Y a pixel, one Cb and Cr a pixel pair.
struct Codes {
  std::size_t width = 0, height = 0;
  std::vector<int> y, cb, cr;
  int& lumaAt(std::size_t x, std::size_t row) { return y[row * width + x]; }
  // The product is halved before the pair is added, so the width must be even: row 1 of a 48-pixel
  // picture starts at chroma index 24.
  int& cbAt(std::size_t pair, std::size_t row) { return cb[row * width / 2 + pair]; }
  int& crAt(std::size_t pair, std::size_t row) { return cr[row * width / 2 + pair]; }
};

// Ramps over the legal luma range; chroma sweeps as far from neutral as keeps
// both pixels of its pair inside the RGB cube (a fifth of the luma headroom).
Codes ramp(std::size_t width, std::size_t height, int scale) {
  Codes codes{width, height, std::vector<int>(width * height), std::vector<int>(width * height / 2),
              std::vector<int>(width * height / 2)};
  // Scale 1 gives the 8-bit luma range 16 to 235, scale 4 the 10-bit range 64 to 940.
  const int lumaLow = 16 * scale, lumaRange = 219 * scale;
  for (std::size_t row = 0; row < height; ++row) {
    // The remainder is taken by the range plus one so that the top code can occur too. At scale 4,
    // x 47 of row 0 gives 1739 % 877 = 862, so code 926.
    for (std::size_t x = 0; x < width; ++x) codes.lumaAt(x, row) = lumaLow + int((x * 37 + row * 11) % (lumaRange + 1));
    for (std::size_t pair = 0; pair < width / 2; ++pair) {
      // Ends as the smaller distance of the pair's two lumas from black or white, at most 0.5. A
      // pair with a pixel at either end gets 0, hence neutral chroma.
      double headroom = 1.0;
      for (std::size_t x : {pair * 2, pair * 2 + 1}) {
        const double luma = double(codes.lumaAt(x, row) - lumaLow) / lumaRange;
        headroom = std::min({headroom, luma, 1.0 - luma});
      }
      // Traced at scale 1 for pair 1 of row 0: the lumas are 90 and 127, the headroom 74/219, so
      // the deviation is int(44.8 * 0.338) = 15 and the span 31. Cb becomes 128 - 15 + 5 = 118 and
      // Cr 128 - 15 + 7 = 120.
      const int deviation = int(224 * scale * 0.2 * headroom);
      // Counts the codes from -deviation to +deviation with neutral in the middle. It is at least
      // 1, so the remainders below never divide by zero.
      const int span = 2 * deviation + 1;
      codes.cbAt(pair, row) = 128 * scale - deviation + int((pair * 5 + row * 3) % span);
      codes.crAt(pair, row) = 128 * scale - deviation + int((pair * 7 + row * 13) % span);
    }
  }
  return codes;
}

// Two samples a pixel, three samples a 32-bit texel, rounded up: 48 pixels take 32 texels.
std::size_t v210Texels(std::size_t width) { return (width * 2 + 2) / 3; }

// A draw to or from Y'CbCr by the matrix of a picture of the target's height.
GpuDraw byItsHeight(GpuDraw draw) {
  // Unpacking and repacking keep the picture's height, so both directions of a round trip get the
  // same matrix; with different ones the codes would not come back.
  draw.block.setYCbCrEncoding(platform::media::yCbCrEncoding(draw.targetHeight));
  return draw;
}

// Expects 10-bit codes and a width divisible by 6, since only whole groups are written. The
// reference is not const because the accessors of Codes are not.
std::vector<std::uint8_t> packV210(Codes& codes) {
  std::vector<std::uint8_t> bytes(v210Texels(codes.width) * 4 * codes.height);
  for (std::size_t row = 0; row < codes.height; ++row) {
    auto* words = reinterpret_cast<std::uint32_t*>(bytes.data() + row * v210Texels(codes.width) * 4);
    for (std::size_t group = 0; group < codes.width / 6; ++group) {
      // The first sample takes the lowest ten bits and the top two stay zero. Black with neutral
      // chroma (512, 64, 512) packs to 0x20010200.
      auto word = [](int a, int b, int c) { return std::uint32_t(a) | std::uint32_t(b) << 10 | std::uint32_t(c) << 20; };
      const std::size_t x = group * 6, p = group * 3;
      // Six pixels hold 6 Y, 3 Cb and 3 Cr, which fill four words in the running order Cb Y Cr Y.
      // The words therefore begin with different components.
      words[group * 4 + 0] = word(codes.cbAt(p, row), codes.lumaAt(x, row), codes.crAt(p, row));
      words[group * 4 + 1] = word(codes.lumaAt(x + 1, row), codes.cbAt(p + 1, row), codes.lumaAt(x + 2, row));
      words[group * 4 + 2] = word(codes.crAt(p + 1, row), codes.lumaAt(x + 3, row), codes.cbAt(p + 2, row));
      words[group * 4 + 3] = word(codes.lumaAt(x + 4, row), codes.crAt(p + 2, row), codes.lumaAt(x + 5, row));
    }
  }
  return bytes;
}

// Expects codes made at scale 1: the casts to a byte would cut off the high bits of 10-bit codes.
std::vector<std::uint8_t> pack2vuy(Codes& codes) {
  std::vector<std::uint8_t> bytes(codes.width * 2 * codes.height);
  for (std::size_t row = 0; row < codes.height; ++row) {
    for (std::size_t pair = 0; pair < codes.width / 2; ++pair) {
      std::uint8_t* at = bytes.data() + (row * codes.width / 2 + pair) * 4;
      at[0] = std::uint8_t(codes.cbAt(pair, row));
      at[1] = std::uint8_t(codes.lumaAt(pair * 2, row));
      at[2] = std::uint8_t(codes.crAt(pair, row));
      at[3] = std::uint8_t(codes.lumaAt(pair * 2 + 1, row));
    }
  }
  return bytes;
}

// The two alpha bits of a 'v210' word carry nothing.
std::vector<std::uint32_t> v210Words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  for (auto& word : words) word &= 0x3fffffffu;
  return words;
}

// 'v210' into RGBA16 and back.
std::vector<std::uint8_t> v210RoundTrip(Device& device, const std::vector<std::uint8_t>& packed, std::size_t height) {
  GpuDraw unpack = byItsHeight({"yuv10bits2rgba2DTextureFragmentShader",
                                {gpuTextureWith(device, PixelFormat::RGB10A2Unorm, v210Texels(kWidth), height, packed)},
                                PixelFormat::RGBA16Unorm, kWidth, height});
  // Picture pixels for each packed texel, 48 / 32 = 1.5. The casts matter, as integer division
  // would give 1.
  unpack.block.horizontalRatio = float(kWidth) / float(v210Texels(kWidth));
  const auto rgba = drawOnGpu(device, unpack);
  const GpuDraw repack = byItsHeight({"rgbaToV2102DTextureFragmentShader",
                                      {gpuTextureWith(device, PixelFormat::RGBA16Unorm, kWidth, height, rgba)},
                                      PixelFormat::RGB10A2Unorm, v210Texels(kWidth), height});
  return drawOnGpu(device, repack);
}

// '2vuy' into RGBA16 and back. The source texture is measured in pixels, but the repacked target
// is half as wide, because one four-byte BGRA texel holds a whole pair: Cb, Y, Cr, Y in memory
// order.
std::vector<std::uint8_t> twoVuyRoundTrip(Device& device, const std::vector<std::uint8_t>& packed, std::size_t height) {
  const GpuDraw unpack = byItsHeight({"yuv8bits2rgba2DTextureFragmentShader",
                                      {gpuTextureWith(device, PixelFormat::BGRG422, kWidth, height, packed)},
                                      PixelFormat::RGBA16Unorm, kWidth, height});
  const auto rgba = drawOnGpu(device, unpack);
  const GpuDraw repack = byItsHeight({"rgba2yuv8bits2DTextureFragmentShader",
                                      {gpuTextureWith(device, PixelFormat::RGBA16Unorm, kWidth, height, rgba)},
                                      PixelFormat::BGRA8Unorm, kWidth / 2, height});
  return drawOnGpu(device, repack);
}

// Heights on both sides of the matrix switch: BT.601 up to 576 lines, BT.709 above.
constexpr std::size_t kHeights[] = {4, 580};

TEST(ConversionShadersTest, TenBitCodeRampsRoundTripThroughRgba16BitForBit) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  for (const std::size_t height : kHeights) {
    Codes codes = ramp(kWidth, height, 4);
    const auto packed = packV210(codes);
    // Both sides are masked, so whatever the target's alpha holds cannot fail the comparison.
    EXPECT_EQ(v210Words(v210RoundTrip(*device, packed, height)), v210Words(packed)) << height << " lines";
  }
}

TEST(ConversionShadersTest, EightBitCodeRampsRoundTripThroughRgba16BitForBit) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  for (const std::size_t height : kHeights) {
    Codes codes = ramp(kWidth, height, 1);
    const auto packed = pack2vuy(codes);
    // Each byte here is a code, so the bytes are compared without a mask.
    EXPECT_EQ(twoVuyRoundTrip(*device, packed, height), packed) << height << " lines";
  }
}

// ffmpeg's decoders read what our passes wrote as the codes we started from.
TEST(ConversionShadersTest, FfmpegReadsOurPackingsAsTheExpectedCodes) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kHeight = 4;
  testing_support::TemporaryDirectory folder;
  struct Case {
    const char* name;
    int scale;
    // ffmpeg's reading of our bytes; the pixel format sizes the raw packets.
    const char* input;
    const char* planar;  // and the planar format it writes
  };
  const Case cases[] = {{"v210", 4, "-c:v v210 -pix_fmt yuv422p10le", "yuv422p10le"}, {"2vuy", 1, "-pix_fmt uyvy422", "yuv422p"}};
  for (const Case& test : cases) {
    Codes codes = ramp(kWidth, kHeight, test.scale);
    // The scale also selects the packing, the round trip and the sample size below, so a new case
    // has to use 4 or 1.
    const bool tenBit = test.scale == 4;
    const auto ours = tenBit ? v210RoundTrip(*device, packV210(codes), kHeight)
                             : twoVuyRoundTrip(*device, pack2vuy(codes), kHeight);
    const auto input = folder / (std::string(test.name) + ".raw");
    const auto output = folder / (std::string(test.name) + ".yuv");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
    // Raw video has no header, so the size and pixel format must be given on the command line.
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f rawvideo " + std::string(test.input) + " -s " +
                                            std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i " +
                                            testing_support::shellQuoted(input) + " -f rawvideo -pix_fmt " + test.planar +
                                            " " + testing_support::shellQuoted(output)));
    const auto planes = testing_support::readFileBytes(output);
    const std::size_t sample = tenBit ? 2 : 1;
    // Guards the indexing below: 192 Y, 96 Cb and 96 Cr make 384 samples, 768 bytes at ten bits.
    ASSERT_EQ(planes.size(), kWidth * kHeight * 2 * sample) << test.name;
    // Ten-bit samples are two bytes each, low byte first.
    auto code = [&](std::size_t index) {
      return tenBit ? int(planes[index * 2]) | int(planes[index * 2 + 1]) << 8 : int(planes[index]);
    };
    // The planes follow one another as Y, Cb, Cr, so Cb starts at sample 192 and Cr at 288.
    const std::size_t lumaCount = kWidth * kHeight, chromaCount = lumaCount / 2;
    for (std::size_t at = 0; at < lumaCount; ++at) ASSERT_EQ(code(at), codes.y[at]) << test.name << " Y " << at;
    for (std::size_t at = 0; at < chromaCount; ++at) {
      ASSERT_EQ(code(lumaCount + at), codes.cb[at]) << test.name << " Cb " << at;
      ASSERT_EQ(code(lumaCount + chromaCount + at), codes.cr[at]) << test.name << " Cr " << at;
    }
  }
}

TEST(ConversionShadersTest, PicturesAbove576LinesUseTheHighDefinitionMatrix) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // Pure red: luma 64 + 876 Kr with Kr 0.299 (BT.601) or 0.2126 (BT.709).
  const std::pair<std::size_t, std::uint32_t> cases[] = {{576, 326}, {578, 250}};
  for (const auto& [height, luma] : cases) {
    std::vector<std::uint8_t> red(kWidth * height * 8, 0);
    // Sets the 16-bit red and alpha of each eight-byte texel to full and leaves green and blue at
    // zero.
    for (std::size_t at = 0; at < kWidth * height; ++at) red[at * 8] = red[at * 8 + 1] = red[at * 8 + 6] = red[at * 8 + 7] = 0xff;
    const auto packed = drawOnGpu(*device, byItsHeight({"rgbaToV2102DTextureFragmentShader",
                                                        {gpuTextureWith(*device, PixelFormat::RGBA16Unorm, kWidth, height, red)},
                                                        PixelFormat::RGB10A2Unorm, v210Texels(kWidth), height}));
    // An empty read-back must stop here, before four bytes are copied from it.
    ASSERT_FALSE(packed.empty());
    std::uint32_t first = 0;
    std::memcpy(&first, packed.data(), 4);
    // The first word holds Cb, Y, Cr from the low bits up, so the middle ten bits are the first
    // pixel's luma.
    EXPECT_EQ(first >> 10 & 0x3ff, luma) << height << " lines";
  }
}

TEST(ConversionShadersTest, BgraPassesThroughUnchanged) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kHeight = 36;
  std::vector<std::uint8_t> bytes(kWidth * kHeight * 4);
  // The at / 7 term keeps the pattern from repeating every 256 bytes, so shifted rows or texels
  // show. Alpha varies too, which would reveal blending or premultiplying.
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = std::uint8_t(at * 131 + at / 7);
  const auto drawn = drawOnGpu(*device, {"passThrough2DTextureFragmentShader",
                                         {gpuTextureWith(*device, PixelFormat::BGRA8Unorm, kWidth, kHeight, bytes)},
                                         PixelFormat::BGRA8Unorm, kWidth, kHeight});
  EXPECT_EQ(drawn, bytes);
}

}  // namespace
}  // namespace platform::gpu
