#version 330 core
// Fragment buffers 0 and 1 are the 24-byte parameter block: opacity, four flag
// bytes (the third 1 for BT.709, the fourth 1 for full range, decided where the
// block is filled), horizontal ratio, source format, plane count, colour multiplier.
// Buffer 2 is the transition's 16 bytes: cut-off, type, option, invert flag.
in vec4 vColor;
in vec2 vTexCoord;
in vec2 vTexCoordB;
in vec2 vFragCoord;
layout(location = 0) out vec4 fragColor;
// The second target of the passes that split a picture into its two fields.
layout(location = 1) out vec4 fragColor1;
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
layout(std140) uniform FragmentBuffer0 {
  float opacity; uint flags; float horizontalRatio; uint sourceFormat; uint planeCount; int colorMultiplier;
} params;
layout(std140) uniform FragmentBuffer2 { float cutOff; int type; int option; uint invertAnimation; } transition;

// Target texel, row 0 at the top.
ivec2 targetTexel() { return ivec2(gl_FragCoord.xy); }
// Sources of the same height as the target are read row for row.
vec4 sourcePixel(sampler2D source, int x, int y) {
  ivec2 size = textureSize(source, 0);
  return texelFetch(source, ivec2(clamp(x, 0, size.x - 1), clamp(y, 0, size.y - 1)), 0);
}
// Y'CbCr by the block's matrix: BT.709 or BT.601.
vec2 lumaWeights() { return ((params.flags >> 16) & 0xffu) != 0u ? vec2(0.2126, 0.0722) : vec2(0.299, 0.114); }
vec3 rgbToYCbCr(vec3 rgb) {
  vec2 k = lumaWeights();
  float y = k.x * rgb.r + (1.0 - k.x - k.y) * rgb.g + k.y * rgb.b;
  return vec3(y, (rgb.b - y) / (2.0 * (1.0 - k.y)), (rgb.r - y) / (2.0 * (1.0 - k.x)));
}
vec3 yCbCrToRgb(vec3 ycc) {
  vec2 k = lumaWeights();
  float r = ycc.x + 2.0 * (1.0 - k.x) * ycc.z;
  float b = ycc.x + 2.0 * (1.0 - k.y) * ycc.y;
  float g = (ycc.x - k.x * r - k.y * b) / (1.0 - k.x - k.y);
  // Not clamped: float targets keep what lies outside the RGB cube, others clamp as they store.
  return vec3(r, g, b);
}
// Pixel (x, y) of a source picture in RGB, whatever its texels hold:
// '2vuy' pixel pairs, 'v210' words, or RGB. A pair's chroma serves both its
// pixels (no interpolation), so a picture converted back gives the same codes.
const uint kFormat2vuy = 0x32767579u;
const uint kFormatV210 = 0x76323130u;
vec3 codesToYCbCr(vec3 codes, float scale);
vec3 sourceCodesToYCbCr(vec3 codes, float scale);
vec3 pairPixel(sampler2D source, int x, int y) {
  vec4 pair = sourcePixel(source, x / 2, y) * 255.0;  // Cb Y0 Cr Y1
  float luma = (x % 2 == 0) ? pair.g : pair.a;
  return yCbCrToRgb(sourceCodesToYCbCr(vec3(luma, pair.r, pair.b), 1.0));
}
float wordPart(vec4 word, int part) { return part == 0 ? word.r : (part == 1 ? word.g : word.b); }
// 'v210' words as texels: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5 in
// red, green and blue, four words for six pixels.
vec3 v210Pixel(sampler2D source, int x, int y) {
  int group = x / 6, k = x - group * 6, pair = k / 2;
  const int lumaWord[6] = int[6](0, 1, 1, 2, 3, 3);
  const int lumaPart[6] = int[6](1, 0, 2, 1, 0, 2);
  const int crWord[3] = int[3](0, 2, 3);
  const int crPart[3] = int[3](2, 0, 1);
  float luma = wordPart(sourcePixel(source, group * 4 + lumaWord[k], y), lumaPart[k]);
  float cb = wordPart(sourcePixel(source, group * 4 + pair, y), pair);
  float cr = wordPart(sourcePixel(source, group * 4 + crWord[pair], y), crPart[pair]);
  vec3 codes = floor(vec3(luma, cb, cr) * 1023.0 + 0.5);
  return yCbCrToRgb(sourceCodesToYCbCr(codes, 4.0));
}
// A planar picture (the block counts more than one plane): 16-bit luma in
// texture 0, chroma pairs in texture 1 or Cb and Cr in textures 1 and 2, as
// much smaller as the chroma is subsampled. The colour multiplier takes
// samples of fewer bits to 16; decoders hand out video-range codes.
bool isPlanar() { return params.planeCount > 1u; }
vec3 planarPixel(int x, int y) {
  ivec2 lumaSize = textureSize(texture0, 0), chromaSize = textureSize(texture1, 0);
  ivec2 chromaAt = ivec2(x * chromaSize.x / lumaSize.x, y * chromaSize.y / lumaSize.y);
  vec2 chroma = sourcePixel(texture1, chromaAt.x, chromaAt.y).rg;
  if (params.planeCount > 2u) chroma.y = sourcePixel(texture2, chromaAt.x, chromaAt.y).r;
  float scale = 65535.0 * float(max(params.colorMultiplier, 1));
  vec3 codes = vec3(sourcePixel(texture0, x, y).r, chroma) * scale;
  return yCbCrToRgb(sourceCodesToYCbCr(codes, 256.0));
}
// 16-bit packed pictures: 'v216' (Cb Y0, Cr Y1 in two texels a pixel pair)
// and 'y416' (A Y Cb Cr a texel), video-range codes at 16 bits.
const uint kFormatV216 = 0x76323136u;
const uint kFormatY416 = 0x79343136u;
vec3 v216Pixel(sampler2D source, int x, int y) {
  vec4 cbLuma = sourcePixel(source, x - x % 2, y), crLuma = sourcePixel(source, x - x % 2 + 1, y);
  vec3 codes = vec3(x % 2 == 0 ? cbLuma.g : crLuma.g, cbLuma.r, crLuma.r) * 65535.0;
  return yCbCrToRgb(sourceCodesToYCbCr(codes, 256.0));
}
vec3 y416Pixel(sampler2D source, int x, int y) {
  return yCbCrToRgb(sourceCodesToYCbCr(sourcePixel(source, x, y).gba * 65535.0, 256.0));
}
// Pixels a row of the source holds.
int sourceWidth(sampler2D source) {
  int texels = textureSize(source, 0).x;
  if (params.sourceFormat == kFormat2vuy) return texels * 2;
  float ratio = params.horizontalRatio > 0.0 && params.horizontalRatio != 1.0 ? params.horizontalRatio : 1.5;
  if (params.sourceFormat == kFormatV210) return int(floor(float(texels) * ratio + 0.5));
  return texels;
}
vec4 sourceRGB(sampler2D source, int x, int y) {
  x = clamp(x, 0, sourceWidth(source) - 1);
  if (params.sourceFormat == kFormat2vuy) return vec4(pairPixel(source, x, y), 1.0);
  if (params.sourceFormat == kFormatV210) return vec4(v210Pixel(source, x, y), 1.0);
  y = clamp(y, 0, textureSize(source, 0).y - 1);
  if (isPlanar()) return vec4(planarPixel(x, y), 1.0);
  if (params.sourceFormat == kFormatV216) return vec4(v216Pixel(source, x, y), 1.0);
  if (params.sourceFormat == kFormatY416) return vec4(y416Pixel(source, x, y), 1.0);
  return sourcePixel(source, x, y);
}
// Codes of 8 or 10 bits (scale 1 or 4) to and from normalised Y'CbCr. Codes
// written stay out of the ranges serial video reserves for timing (0 and 255,
// 0-3 and 1020-1023).
vec3 codesToYCbCr(vec3 codes, float scale) {
  return vec3((codes.x - 16.0 * scale) / (219.0 * scale), (codes.y - 128.0 * scale) / (224.0 * scale),
              (codes.z - 128.0 * scale) / (224.0 * scale));
}
// A source's codes: full range where flag byte 3 says so (luma 0 to 255, chroma about 128, at 8 bits).
vec3 sourceCodesToYCbCr(vec3 codes, float scale) {
  if (((params.flags >> 24) & 0xffu) == 0u) return codesToYCbCr(codes, scale);
  return vec3(codes.x / (255.0 * scale), (codes.y - 128.0 * scale) / (255.0 * scale),
              (codes.z - 128.0 * scale) / (255.0 * scale));
}
vec3 yCbCrToCodes(vec3 ycc, float scale) {
  vec3 codes = vec3(16.0 + 219.0 * ycc.x, 128.0 + 224.0 * ycc.y, 128.0 + 224.0 * ycc.z) * scale;
  return clamp(floor(codes + 0.5), scale, 254.0 * scale + (scale - 1.0));
}
