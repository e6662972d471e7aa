#include "platform/gpu/shaders/ShaderSources.h"

#include <string>

namespace platform::gpu::shaders {
namespace {

// Packed 4:2:2 pictures to RGB, one output pixel a source pixel.
constexpr std::string_view kYuv8ToRgba = R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  int x = int(floor(vTexCoord.x * float(size.x * 2)));
  int y = int(floor(vTexCoord.y * float(size.y)));
  fragColor = vec4(pairPixel(texture0, x, y), params.opacity);
}
)";

constexpr std::string_view kYuv10ToRgba = R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  float ratio = params.horizontalRatio > 0.0 ? params.horizontalRatio : 1.5;
  int width = int(floor(float(size.x) * ratio + 0.5));
  int x = clamp(int(floor(vTexCoord.x * float(width))), 0, width - 1);
  int y = int(floor(vTexCoord.y * float(size.y)));
  fragColor = vec4(v210Pixel(texture0, x, y), params.opacity);
}
)";

// The target is half as wide as the RGBA source: each texel a pixel pair, its
// chroma the mean of the two. Written so a BGRA read-back gives Cb Y0 Cr Y1.
constexpr std::string_view kRgbaToYuv8 = R"(
vec4 packedPair(sampler2D source, int row) {
  ivec2 texel = targetTexel();
  bool hd = textureSize(source, 0).y > 576;
  vec3 left = rgbToYCbCr(sourcePixel(source, texel.x * 2, row).rgb, hd);
  vec3 right = rgbToYCbCr(sourcePixel(source, texel.x * 2 + 1, row).rgb, hd);
  vec3 chroma = yCbCrToCodes((left + right) * 0.5, 1.0);
  return vec4(chroma.z, yCbCrToCodes(left, 1.0).x, chroma.y, yCbCrToCodes(right, 1.0).x) / 255.0;
}
)";

// Six source pixels make four 'v210' words; this texel is word texel.x % 4 of
// group texel.x / 4.
constexpr std::string_view kRgbaToV210 = R"(
vec3 pixelCodes(sampler2D source, int x, int row, bool hd) {
  return yCbCrToCodes(rgbToYCbCr(sourcePixel(source, x, row).rgb, hd), 4.0);
}
vec2 pairChroma(sampler2D source, int x, int row, bool hd) {
  vec3 a = rgbToYCbCr(sourcePixel(source, x, row).rgb, hd);
  vec3 b = rgbToYCbCr(sourcePixel(source, x + 1, row).rgb, hd);
  return yCbCrToCodes((a + b) * 0.5, 4.0).yz;
}
vec4 v210Word(sampler2D source, int row) {
  ivec2 texel = targetTexel();
  bool hd = textureSize(source, 0).y > 576;
  int group = texel.x / 4;
  int word = texel.x - group * 4;
  int first = group * 6;
  vec3 codes;
  if (word == 0) {
    vec2 c = pairChroma(source, first, row, hd);
    codes = vec3(c.x, pixelCodes(source, first, row, hd).x, c.y);
  } else if (word == 1) {
    codes = vec3(pixelCodes(source, first + 1, row, hd).x, pairChroma(source, first + 2, row, hd).x,
                 pixelCodes(source, first + 2, row, hd).x);
  } else if (word == 2) {
    codes = vec3(pairChroma(source, first + 2, row, hd).y, pixelCodes(source, first + 3, row, hd).x,
                 pairChroma(source, first + 4, row, hd).x);
  } else {
    codes = vec3(pixelCodes(source, first + 4, row, hd).x, pairChroma(source, first + 4, row, hd).y,
                 pixelCodes(source, first + 5, row, hd).x);
  }
  return vec4(codes / 1023.0, 1.0);
}
)";

// The row of the field a target row comes from: even rows from texture 0,
// odd rows from texture 1, each read at the same row.
constexpr std::string_view kFieldRows = R"(
bool fromFirstField() { return targetTexel().y % 2 == 0; }
)";

}  // namespace

const std::vector<ShaderFunction>& drawingFunctions() {
  static const std::string rgbaToYuv8 = std::string(kRgbaToYuv8) + R"(
void main() { fragColor = packedPair(texture0, targetTexel().y); }
)";
  static const std::string rgbaToYuv8Interlace = std::string(kRgbaToYuv8) + std::string(kFieldRows) + R"(
void main() { fragColor = fromFirstField() ? packedPair(texture0, targetTexel().y) : packedPair(texture1, targetTexel().y); }
)";
  static const std::string rgbaToV210 = std::string(kRgbaToV210) + R"(
void main() { fragColor = v210Word(texture0, targetTexel().y); }
)";
  static const std::string rgbaToV210Interlace = std::string(kRgbaToV210) + std::string(kFieldRows) + R"(
void main() { fragColor = fromFirstField() ? v210Word(texture0, targetTexel().y) : v210Word(texture1, targetTexel().y); }
)";
  static const std::string interlace = std::string(kFieldRows) + R"(
void main() {
  vec4 colour = fromFirstField() ? texture(texture0, vTexCoord) : texture(texture1, vTexCoord);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)";
  static const std::vector<ShaderFunction> functions = {
      {"passThroughVertexShader", Stage::Vertex, R"(
void main() {
  vColor = inColor;
  vTexCoord = inTexCoord;
  vTexCoordB = inTexCoord;
  vFragCoord = inTexCoord;
  gl_Position = placed(inPosition);
}
)"},
      {"passThroughColorFragmentShader", Stage::Fragment, R"(
void main() { fragColor = vec4(vColor.rgb, vColor.a * params.opacity); }
)"},
      // Items blend premultiplied colour (one, one minus source alpha): a
      // fade scales every channel, or the picture would brighten as it fades.
      {"passThrough2DTextureFragmentShader", Stage::Fragment, R"(
void main() { fragColor = texture(texture0, vTexCoord) * params.opacity; }
)"},
      // The same for a Y'CbCr picture of 16-bit samples (packed or in
      // planes), turned into RGB pixel by pixel. A function of its own: a
      // branch in the one above costs every item draw on a software rasteriser.
      {"yCbCr16Bits2rgba2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  ivec2 pixel = clamp(ivec2(floor(vTexCoord * vec2(size))), ivec2(0), size - 1);
  fragColor = sourceRGB(texture0, pixel.x, pixel.y) * params.opacity;
}
)"},
      // The field passes read the picture in RGB whatever its format (the
      // parameter block names it) and write one or both of its fields:
      // half height keeps every other line, full height fills the other
      // field's lines from the lines above and below.
      {"deinterlaceTop2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  vec4 colour = sourceRGB(texture0, pixel.x, pixel.y * 2);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      {"deinterlaceBottom2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  vec4 colour = sourceRGB(texture0, pixel.x, pixel.y * 2 + 1);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      {"deinterlaceBlend2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  int top = pixel.y - pixel.y % 2;
  vec4 colour = (sourceRGB(texture0, pixel.x, top) + sourceRGB(texture0, pixel.x, top + 1)) * 0.5;
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      // Both fields at half height: the top one to target 0, the bottom one to target 1.
      {"deinterlace2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  fragColor = sourceRGB(texture0, pixel.x, pixel.y * 2);
  fragColor1 = sourceRGB(texture0, pixel.x, pixel.y * 2 + 1);
}
)"},
      // Both fields at full height, each line of the other field rebuilt from its neighbours.
      {"deinterlaceFullSize2DTextureFragmentShader", Stage::Fragment, R"(
vec4 fieldLine(int x, int y, int parity) {
  if (y % 2 == parity) return sourceRGB(texture0, x, y);
  int height = textureSize(texture0, 0).y;
  int above = y - 1 < 0 ? y + 1 : y - 1, below = y + 1 >= height ? y - 1 : y + 1;
  return (sourceRGB(texture0, x, above) + sourceRGB(texture0, x, below)) * 0.5;
}
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  fragColor = fieldLine(pixel.x, pixel.y, 0);
  fragColor1 = fieldLine(pixel.x, pixel.y, 1);
}
)"},
      {"interlace2DTextureFragmentShader", Stage::Fragment, interlace},
      {"yuv8bits2rgba2DTextureFragmentShader", Stage::Fragment, kYuv8ToRgba},
      {"yuv10bits2rgba2DTextureFragmentShader", Stage::Fragment, kYuv10ToRgba},
      {"rgba2yuv8bits2DTextureFragmentShader", Stage::Fragment, rgbaToYuv8},
      {"rgba2yuv8bitsInterlace2DTextureFragmentShader", Stage::Fragment, rgbaToYuv8Interlace},
      {"rgbaToV2102DTextureFragmentShader", Stage::Fragment, rgbaToV210},
      {"rgbaToV210Interlace2DTextureFragmentShader", Stage::Fragment, rgbaToV210Interlace},
  };
  return functions;
}

}  // namespace platform::gpu::shaders
