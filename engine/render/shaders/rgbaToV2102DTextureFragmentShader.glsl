void main() { fragColor = v210Word(texture0, targetTexel().y, textureSize(texture0, 0).y); }
