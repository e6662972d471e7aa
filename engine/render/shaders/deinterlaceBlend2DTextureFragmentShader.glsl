void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  int top = pixel.y - pixel.y % 2;
  vec4 colour = (sourceRGB(texture0, pixel.x, top) + sourceRGB(texture0, pixel.x, top + 1)) * 0.5;
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
