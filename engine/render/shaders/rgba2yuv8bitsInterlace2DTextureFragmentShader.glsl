void main() { fragColor = fromFirstField() ? packedPair(texture0, fieldRow()) : packedPair(texture1, fieldRow()); }
