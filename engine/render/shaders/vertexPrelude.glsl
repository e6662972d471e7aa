#version 330 core
// A vertex is 48 bytes read as two vec4 and two vec2: position, colour (or the
// preview's fragment coordinate and first texture coordinate), texture
// coordinate and the last pair. Vertex buffer 1 is 80 bytes: a flag in byte 0
// saying whether the matrix at byte 16 applies.
layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec2 inExtra;
layout(std140) uniform VertexBuffer1 { uint flags; uint pad0; uint pad1; uint pad2; mat4 matrix; } vertexParams;
out vec4 vColor;
out vec2 vTexCoord;
out vec2 vTexCoordB;
out vec2 vFragCoord;
// Set by the GPU layer for each draw: how a target holding one field's rows
// moves y so each of its rows takes its drawing row at the centre (zero for
// a whole target).
layout(std140) uniform TargetRows { vec2 adjust; } targetRows;
// Clip y +1 is the target's top row. GL puts it at the last row, which our
// samplers and read-backs treat as the bottom, so every stage ends here.
vec4 toTarget(vec4 clip) {
  float y = -clip.y;
  return vec4(clip.x, y + targetRows.adjust.x * y + targetRows.adjust.y * clip.w, clip.z, clip.w);
}
vec4 placed(vec4 position) {
  vec4 point = vec4(position.xy, 0.0, 1.0);
  if ((vertexParams.flags & 0xffu) != 0u) point = vertexParams.matrix * point;
  return toTarget(point);
}
