void main() { fragColor = v210Word(texture0, targetTexel().y); }
