// The field passes read the picture in RGB whatever its format (the
// parameter block names it) and write one or both of its fields:
// half height keeps every other line, full height fills the other
// field's lines from the lines above and below.
void main() {
  ivec2 pixel = ivec2(int(floor(vTexCoord.x * float(sourceWidth(texture0)))), targetTexel().y);
  vec4 colour = sourceRGB(texture0, pixel.x, pixel.y * 2);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
