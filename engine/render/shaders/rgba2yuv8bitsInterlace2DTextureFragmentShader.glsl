void main() {
  fragColor = fromFirstField() ? packedPair(texture0, targetTexel().y) : packedPair(texture1, targetTexel().y);
}
