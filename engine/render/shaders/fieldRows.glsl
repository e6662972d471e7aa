// A target row comes from the field holding it: even rows from texture 0, odd
// rows from texture 1, each texture holding its field's rows alone.
bool fromFirstField() { return targetTexel().y % 2 == 0; }
int fieldRow() { return targetTexel().y / 2; }
