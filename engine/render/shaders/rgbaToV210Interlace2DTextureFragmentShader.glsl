void main() {
  fragColor = fromFirstField() ? v210Word(texture0, fieldRow(), framedHeight())
                               : v210Word(texture1, fieldRow(), framedHeight());
}
