void main() {
  fragColor = fromFirstField() ? v210Word(texture0, targetTexel().y) : v210Word(texture1, targetTexel().y);
}
