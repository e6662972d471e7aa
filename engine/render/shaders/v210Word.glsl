// Six source pixels make four 'v210' words; this texel is word texel.x % 4 of
// group texel.x / 4.
vec3 pixelCodes(sampler2D source, int x, int row) {
  return yCbCrToCodes(rgbToYCbCr(sourcePixel(source, x, row).rgb), 4.0);
}
vec2 pairChroma(sampler2D source, int x, int row) {
  vec3 a = rgbToYCbCr(sourcePixel(source, x, row).rgb);
  vec3 b = rgbToYCbCr(sourcePixel(source, x + 1, row).rgb);
  return yCbCrToCodes((a + b) * 0.5, 4.0).yz;
}
vec4 v210Word(sampler2D source, int row) {
  ivec2 texel = targetTexel();
  int group = texel.x / 4;
  int word = texel.x - group * 4;
  int first = group * 6;
  vec3 codes;
  if (word == 0) {
    vec2 c = pairChroma(source, first, row);
    codes = vec3(c.x, pixelCodes(source, first, row).x, c.y);
  } else if (word == 1) {
    codes = vec3(pixelCodes(source, first + 1, row).x, pairChroma(source, first + 2, row).x,
                 pixelCodes(source, first + 2, row).x);
  } else if (word == 2) {
    codes = vec3(pairChroma(source, first + 2, row).y, pixelCodes(source, first + 3, row).x,
                 pairChroma(source, first + 4, row).x);
  } else {
    codes = vec3(pixelCodes(source, first + 4, row).x, pairChroma(source, first + 4, row).y,
                 pixelCodes(source, first + 5, row).x);
  }
  return vec4(codes / 1023.0, 1.0);
}
