// The row of the field a target row comes from: even rows from texture 0,
// odd rows from texture 1, each read at the same row.
bool fromFirstField() { return targetTexel().y % 2 == 0; }
