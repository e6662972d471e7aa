// The preview's vertex: position, then the fragment coordinate and
// picture A's coordinate in the second vec4, picture B's in the third.
void main() {
  vColor = vec4(0.0, 0.0, 0.0, 1.0);
  vFragCoord = inColor.xy;
  vTexCoord = inColor.zw;
  vTexCoordB = inTexCoord;
  gl_Position = placed(inPosition);
}
