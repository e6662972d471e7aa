void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  vec4 colour = sourceRGB(texture0, pixel.x, pixel.y * 2 + 1);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
