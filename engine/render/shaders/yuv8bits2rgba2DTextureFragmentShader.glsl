// Packed 4:2:2 pictures to RGB, one output pixel a source pixel.
void main() {
  ivec2 size = textureSize(texture0, 0);
  int x = int(floor(vTexCoord.x * float(size.x * 2)));
  int y = int(floor(vTexCoord.y * float(size.y)));
  fragColor = vec4(pairPixel(texture0, x, y), params.opacity);
}
