// The target is half as wide as the RGBA source: each texel a pixel pair, its
// chroma the mean of the two. Written so a BGRA read-back gives Cb Y0 Cr Y1.
vec4 packedPair(sampler2D source, int row) {
  ivec2 texel = targetTexel();
  vec3 left = rgbToYCbCr(sourcePixel(source, texel.x * 2, row).rgb);
  vec3 right = rgbToYCbCr(sourcePixel(source, texel.x * 2 + 1, row).rgb);
  vec3 chroma = yCbCrToCodes((left + right) * 0.5, 1.0);
  return vec4(chroma.z, yCbCrToCodes(left, 1.0).x, chroma.y, yCbCrToCodes(right, 1.0).x) / 255.0;
}
