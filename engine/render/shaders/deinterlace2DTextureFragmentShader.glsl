// Both fields at half height: the top one to target 0, the bottom one to target 1.
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  fragColor = sourceRGB(texture0, pixel.x, pixel.y * 2);
  fragColor1 = sourceRGB(texture0, pixel.x, pixel.y * 2 + 1);
}
