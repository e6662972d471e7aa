#include "platform/gpu/shaders/ShaderSources.h"

namespace platform::gpu::shaders {

// A vertex is 48 bytes read as two vec4 and two vec2: position, colour (or the
// preview's fragment coordinate and first texture coordinate), texture
// coordinate and the last pair. Vertex buffer 1 is 80 bytes: a flag in byte 0
// saying whether the matrix at byte 16 applies.
std::string_view vertexPrelude() {
  return R"(#version 330 core
layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec2 inExtra;
layout(std140) uniform VertexBuffer1 { uint flags; uint pad0; uint pad1; uint pad2; mat4 matrix; } vertexParams;
out vec4 vColor;
out vec2 vTexCoord;
out vec2 vTexCoordB;
out vec2 vFragCoord;
// Clip y +1 is the target's top row. GL puts it at the last row, which our
// samplers and read-backs treat as the bottom, so every stage ends here.
vec4 toTarget(vec4 clip) { return vec4(clip.x, -clip.y, clip.z, clip.w); }
vec4 placed(vec4 position) {
  vec4 point = vec4(position.xy, 0.0, 1.0);
  if ((vertexParams.flags & 0xffu) != 0u) point = vertexParams.matrix * point;
  return toTarget(point);
}
)";
}

// Fragment buffers 0 and 1 are the 24-byte parameter block: opacity, two flag
// bytes, horizontal ratio, source format, plane count, colour multiplier.
// Buffer 2 is the transition's 16 bytes: cut-off, type, option, invert flag.
std::string_view fragmentPrelude() {
  return R"(#version 330 core
in vec4 vColor;
in vec2 vTexCoord;
in vec2 vTexCoordB;
in vec2 vFragCoord;
layout(location = 0) out vec4 fragColor;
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
// Limited-range Y'CbCr; BT.709 above 576 lines, BT.601 up to it.
vec2 lumaWeights(bool hd) { return hd ? vec2(0.2126, 0.0722) : vec2(0.299, 0.114); }
vec3 rgbToYCbCr(vec3 rgb, bool hd) {
  vec2 k = lumaWeights(hd);
  float y = k.x * rgb.r + (1.0 - k.x - k.y) * rgb.g + k.y * rgb.b;
  return vec3(y, (rgb.b - y) / (2.0 * (1.0 - k.y)), (rgb.r - y) / (2.0 * (1.0 - k.x)));
}
vec3 yCbCrToRgb(vec3 ycc, bool hd) {
  vec2 k = lumaWeights(hd);
  float r = ycc.x + 2.0 * (1.0 - k.x) * ycc.z;
  float b = ycc.x + 2.0 * (1.0 - k.y) * ycc.y;
  float g = (ycc.x - k.x * r - k.y * b) / (1.0 - k.x - k.y);
  // Not clamped: float targets keep what lies outside the RGB cube, others clamp as they store.
  return vec3(r, g, b);
}
// Codes of 8 or 10 bits (scale 1 or 4) to and from normalised Y'CbCr. Codes
// written stay out of the ranges serial video reserves for timing (0 and 255,
// 0-3 and 1020-1023).
vec3 codesToYCbCr(vec3 codes, float scale) {
  return vec3((codes.x - 16.0 * scale) / (219.0 * scale), (codes.y - 128.0 * scale) / (224.0 * scale),
              (codes.z - 128.0 * scale) / (224.0 * scale));
}
vec3 yCbCrToCodes(vec3 ycc, float scale) {
  vec3 codes = vec3(16.0 + 219.0 * ycc.x, 128.0 + 224.0 * ycc.y, 128.0 + 224.0 * ycc.z) * scale;
  return clamp(floor(codes + 0.5), scale, 254.0 * scale + (scale - 1.0));
}
)";
}

}  // namespace platform::gpu::shaders
