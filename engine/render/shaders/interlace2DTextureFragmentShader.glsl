void main() {
  vec4 colour = fromFirstField() ? texture(texture0, vTexCoord) : texture(texture1, vTexCoord);
  fragColor = vec4(colour.rgb, colour.a * params.opacity);
}
