// The target is half as wide as the RGBA source: each texel a pixel pair, its
// chroma the mean of the two. Written so a BGRA read-back gives Cb Y0 Cr Y1.
// `height`: the picture's rows, which choose its matrix.
vec4 packedPair(sampler2D source, int row, int height) {
  ivec2 texel = targetTexel();
  bool hd = height > 576;
  vec3 left = rgbToYCbCr(sourcePixel(source, texel.x * 2, row).rgb, hd);
  vec3 right = rgbToYCbCr(sourcePixel(source, texel.x * 2 + 1, row).rgb, hd);
  vec3 chroma = yCbCrToCodes((left + right) * 0.5, 1.0);
  return vec4(chroma.z, yCbCrToCodes(left, 1.0).x, chroma.y, yCbCrToCodes(right, 1.0).x) / 255.0;
}
