// Items blend premultiplied colour (one, one minus source alpha): a
// fade scales every channel, or the picture would brighten as it fades.
void main() { fragColor = texture(texture0, vTexCoord) * params.opacity; }
