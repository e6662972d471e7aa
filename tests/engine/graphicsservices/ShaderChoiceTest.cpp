// The shader manager's choice of functions by operation and formats, and the
// buffer format each texture format stands for.
#include <gtest/gtest.h>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/graphicsservices/CVNMetalUtilities.h"
#include "platform/media/PixelFormat.h"

namespace engine {
namespace {

using platform::gpu::PixelFormat;
namespace pm = platform::media;

constexpr pm::FourCharCode kAny = 0x3F3F3F3F;  // '????'

struct Choice {
  std::uint32_t operation;
  PixelFormat format;
  pm::FourCharCode source, destination;
  const char* fragment;  // "" when the choice fails
  PixelFormat renderable;
};

TEST(ShaderChoiceTest, FunctionsFollowTheOperationAndFormats) {
  const Choice table[] = {
      {0, PixelFormat::BGRA8Unorm, kAny, kAny, "passThroughColorFragmentShader", PixelFormat::BGRA8Unorm},
      {1, PixelFormat::BGRA8Unorm, kAny, pm::kPixelFormat422YpCbCr8, "rgba2yuv8bits2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {1, PixelFormat::BGRA8Unorm, kAny, kAny, "passThrough2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {7, PixelFormat::RGBA8Unorm, kAny, pm::kPixelFormat422YpCbCr8, "rgba2yuv8bitsInterlace2DTextureFragmentShader", PixelFormat::RGBA8Unorm},
      {7, PixelFormat::R16Unorm, kAny, kAny, "interlace2DTextureFragmentShader", PixelFormat::R16Unorm},
      {1, PixelFormat::RGB10A2Unorm, pm::kPixelFormat422YpCbCr10, kAny, "yuv10bits2rgba2DTextureFragmentShader", PixelFormat::RGB10A2Unorm},
      {7, PixelFormat::RGB10A2Unorm, pm::kPixelFormat422YpCbCr10, kAny, "interlace2DTextureFragmentShader", PixelFormat::RGB10A2Unorm},
      {1, PixelFormat::RGB10A2Unorm, kAny, pm::kPixelFormat422YpCbCr10, "rgbaToV2102DTextureFragmentShader", PixelFormat::RGB10A2Unorm},
      {7, PixelFormat::RGB10A2Unorm, kAny, pm::kPixelFormat422YpCbCr10, "rgbaToV210Interlace2DTextureFragmentShader", PixelFormat::RGB10A2Unorm},
      {1, PixelFormat::RG16Unorm, kAny, kAny, "passThrough2DTextureFragmentShader", PixelFormat::RGBA16Unorm},
      {1, PixelFormat::R16Unorm, pm::kPixelFormat422YpCbCr10BiPlanarVideoRange, kAny,
       "yCbCr16Bits2rgba2DTextureFragmentShader", PixelFormat::R16Unorm},
      {1, PixelFormat::RGBA16Unorm, pm::kPixelFormat4444AYpCbCr16, kAny, "yCbCr16Bits2rgba2DTextureFragmentShader",
       PixelFormat::RGBA16Unorm},
      {1, PixelFormat::BGRG422, pm::kPixelFormat422YpCbCr8, kAny, "yuv8bits2rgba2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {7, PixelFormat::BGRG422, pm::kPixelFormat422YpCbCr8, kAny, "interlace2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {2, PixelFormat::Invalid, kAny, kAny, "deinterlaceTop2DTextureFragmentShader", PixelFormat::Invalid},
      {3, PixelFormat::BGRA8Unorm, kAny, kAny, "deinterlaceBottom2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {4, PixelFormat::BGRA8Unorm, kAny, kAny, "deinterlaceBlend2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {5, PixelFormat::BGRA8Unorm, kAny, kAny, "deinterlace2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      {6, PixelFormat::BGRA8Unorm, kAny, kAny, "deinterlaceFullSize2DTextureFragmentShader", PixelFormat::BGRA8Unorm},
      // Failures still fill the renderable format.
      {8, PixelFormat::BGRA8Unorm, kAny, kAny, "", PixelFormat::BGRA8Unorm},
      {8, PixelFormat::RG16Unorm, kAny, kAny, "", PixelFormat::RGBA16Unorm},
      {1, PixelFormat::RGBA16Float, kAny, kAny, "passThrough2DTextureFragmentShader", PixelFormat::RGBA16Float},
      {1, PixelFormat::Invalid, kAny, kAny, "", PixelFormat::Invalid},
  };
  const CVNMetalShaderManager manager(nullptr);
  for (const Choice& row : table) {
    std::string vertex = "unset", fragment = "unset";
    PixelFormat renderable = PixelFormat::RGB10A2Uint;
    const bool chosen = manager.getVertexFunctionName(&vertex, &fragment, &renderable, row.operation, row.format,
                                                      row.source, row.destination);
    const std::string where = "operation " + std::to_string(row.operation) + " format " +
                              std::to_string(std::uint32_t(row.format));
    EXPECT_EQ(chosen, *row.fragment != '\0') << where;
    EXPECT_EQ(vertex, "passThroughVertexShader") << where;
    EXPECT_EQ(fragment, row.fragment) << where;
    EXPECT_EQ(renderable, row.renderable) << where;
    // Every name chosen is a function of the library.
    if (chosen) {
      EXPECT_NE(manager.functionWithName(fragment), nullptr) << fragment;
    }
  }
}

TEST(ShaderChoiceTest, EachTextureFormatNamesTheBufferFormatOfItsPictures) {
  const std::pair<PixelFormat, pm::FourCharCode> table[] = {
      {PixelFormat::RGBA8Unorm, pm::kPixelFormat32RGBA},      {PixelFormat::BGRA8Unorm, pm::kPixelFormat32BGRA},
      {PixelFormat::RGB10A2Unorm, pm::kPixelFormat422YpCbCr10}, {PixelFormat::RGB10A2Uint, pm::kPixelFormat422YpCbCr10},
      {PixelFormat::BGRG422, pm::kPixelFormat422YpCbCr8},      {PixelFormat::RGBA16Unorm, kAny},
  };
  for (const auto& [format, buffer] : table)
    EXPECT_EQ(CVNMetalUtilities::bufferFormatForMTLPixelFormat(format), buffer) << std::uint32_t(format);
}

}  // namespace
}  // namespace engine
