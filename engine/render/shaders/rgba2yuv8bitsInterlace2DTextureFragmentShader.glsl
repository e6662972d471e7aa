void main() {
  fragColor = fromFirstField() ? packedPair(texture0, fieldRow(), framedHeight())
                               : packedPair(texture1, fieldRow(), framedHeight());
}
