void main() { fragColor = packedPair(texture0, targetTexel().y, textureSize(texture0, 0).y); }
