void main() { fragColor = fromFirstField() ? v210Word(texture0, fieldRow()) : v210Word(texture1, fieldRow()); }
