// A target row comes from the field holding it: even rows from texture 0, odd
// rows from texture 1, each texture holding its field's rows alone.
bool fromFirstField() { return targetTexel().y % 2 == 0; }
int fieldRow() { return targetTexel().y / 2; }
// The picture's rows, both fields' together.
int framedHeight() { return textureSize(texture0, 0).y + textureSize(texture1, 0).y; }
