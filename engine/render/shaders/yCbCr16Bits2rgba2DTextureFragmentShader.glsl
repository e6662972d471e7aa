// The same for a Y'CbCr picture of 16-bit samples (packed or in
// planes), turned into RGB pixel by pixel. A function of its own: a
// branch in the one above costs every item draw on a software rasteriser.
void main() {
  ivec2 size = textureSize(texture0, 0);
  ivec2 pixel = clamp(ivec2(floor(vTexCoord * vec2(size))), ivec2(0), size - 1);
  fragColor = sourceRGB(texture0, pixel.x, pixel.y) * params.opacity;
}
