#include "platform/gpu/shaders/ShaderSources.h"

#include <string>

namespace platform::gpu::shaders {
namespace {

// Packed 4:2:2 sources keep one chroma pair for two pixels; it is used for both
// (no interpolation), so a picture converted back gives the same codes.
constexpr std::string_view kYuv8ToRgba = R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  int width = size.x * 2;
  int x = int(floor(vTexCoord.x * float(width)));
  int y = int(floor(vTexCoord.y * float(size.y)));
  vec4 pair = sourcePixel(texture0, x / 2, y) * 255.0;  // Cb Y0 Cr Y1
  float luma = (x % 2 == 0) ? pair.g : pair.a;
  vec3 rgb = yCbCrToRgb(codesToYCbCr(vec3(luma, pair.r, pair.b), 1.0), size.y > 576);
  fragColor = vec4(rgb, params.opacity);
}
)";

// 'v210' words as texels: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5 in
// red, green and blue, four words for six pixels.
constexpr std::string_view kYuv10ToRgba = R"(
float wordPart(vec4 word, int part) { return part == 0 ? word.r : (part == 1 ? word.g : word.b); }
void main() {
  ivec2 size = textureSize(texture0, 0);
  float ratio = params.horizontalRatio > 0.0 ? params.horizontalRatio : 1.5;
  int width = int(floor(float(size.x) * ratio + 0.5));
  int x = clamp(int(floor(vTexCoord.x * float(width))), 0, width - 1);
  int y = int(floor(vTexCoord.y * float(size.y)));
  int group = x / 6;
  int k = x - group * 6;
  int pair = k / 2;
  // Word and component of Y for pixels 0..5, of Cb and Cr for pairs 0..2.
  const int lumaWord[6] = int[6](0, 1, 1, 2, 3, 3);
  const int lumaPart[6] = int[6](1, 0, 2, 1, 0, 2);
  const int cbWord[3] = int[3](0, 1, 2);
  const int cbPart[3] = int[3](0, 1, 2);
  const int crWord[3] = int[3](0, 2, 3);
  const int crPart[3] = int[3](2, 0, 1);
  float luma = wordPart(sourcePixel(texture0, group * 4 + lumaWord[k], y), lumaPart[k]);
  float cb = wordPart(sourcePixel(texture0, group * 4 + cbWord[pair], y), cbPart[pair]);
  float cr = wordPart(sourcePixel(texture0, group * 4 + crWord[pair], y), crPart[pair]);
  vec3 codes = floor(vec3(luma, cb, cr) * 1023.0 + 0.5);
  vec3 rgb = yCbCrToRgb(codesToYCbCr(codes, 4.0), size.y > 576);
  fragColor = vec4(rgb, params.opacity);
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
      // Field selection works in source rows: row r of the target takes the
      // field line nearest it.
      {"deinterlaceTop2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  int row = int(floor(vTexCoord.y * float(size.y)));
  int x = int(floor(vTexCoord.x * float(size.x)));
  vec4 colour = sourcePixel(texture0, x, row - row % 2);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      {"deinterlaceBottom2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  int row = int(floor(vTexCoord.y * float(size.y)));
  int x = int(floor(vTexCoord.x * float(size.x)));
  vec4 colour = sourcePixel(texture0, x, row - row % 2 + 1);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      {"deinterlaceBlend2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  int row = int(floor(vTexCoord.y * float(size.y)));
  int x = int(floor(vTexCoord.x * float(size.x)));
  int top = row - row % 2;
  vec4 colour = (sourcePixel(texture0, x, top) + sourcePixel(texture0, x, top + 1)) * 0.5;
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      // Keeps the top field and rebuilds the bottom field's lines from the lines above and below.
      {"deinterlace2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  int row = int(floor(vTexCoord.y * float(size.y)));
  int x = int(floor(vTexCoord.x * float(size.x)));
  vec4 colour = row % 2 == 0 ? sourcePixel(texture0, x, row)
                             : (sourcePixel(texture0, x, row - 1) + sourcePixel(texture0, x, row + 1)) * 0.5;
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
)"},
      // The source holds one field at half height; lines between its lines are interpolated.
      {"deinterlaceFullSize2DTextureFragmentShader", Stage::Fragment, R"(
void main() {
  ivec2 size = textureSize(texture0, 0);
  float line = vTexCoord.y * float(size.y) - 0.5;
  int x = int(floor(vTexCoord.x * float(size.x)));
  int above = int(floor(line));
  vec4 colour = mix(sourcePixel(texture0, x, above), sourcePixel(texture0, x, above + 1), line - float(above));
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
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
