// 'v210' pictures to RGB, one output pixel a source pixel.
void main() {
  ivec2 size = textureSize(texture0, 0);
  float ratio = params.horizontalRatio > 0.0 ? params.horizontalRatio : 1.5;
  int width = int(floor(float(size.x) * ratio + 0.5));
  int x = clamp(int(floor(vTexCoord.x * float(width))), 0, width - 1);
  int y = int(floor(vTexCoord.y * float(size.y)));
  fragColor = vec4(v210Pixel(texture0, x, y), params.opacity);
}
