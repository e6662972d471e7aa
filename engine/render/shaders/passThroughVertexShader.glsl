void main() {
  vColor = inColor;
  vTexCoord = inTexCoord;
  vTexCoordB = inTexCoord;
  vFragCoord = inTexCoord;
  gl_Position = placed(inPosition);
}
