void main() { fragColor = packedPair(texture0, targetTexel().y); }
