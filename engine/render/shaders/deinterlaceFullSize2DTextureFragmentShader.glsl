// Both fields at full height, each line of the other field rebuilt from its neighbours.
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
