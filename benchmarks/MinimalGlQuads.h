#pragma once
// A minimal OpenGL 3.3 program on a surfaceless EGL context, the peer of the
// GPU benchmarks. Single-threaded use by the benchmark that owns it.
// Needs OpenGL::OpenGL, OpenGL::EGL and GL_GLEXT_PROTOTYPES.

#include <cstdint>
#include <vector>

#include "benchmarks/MinimalGlProgram.h"

namespace bench {

// The least a GL program does to draw `count` textured quads at half opacity,
// blended, into a BGRA target of its own on a context of its own: the peer
// the GPU benchmarks measure our drawing against. The quads cover a
// `quadWidth` × `quadHeight` viewport of the target (the whole of it by default).
class MinimalGlQuads {
 public:
  MinimalGlQuads(int count, int targetWidth, int targetHeight, int textureSide, const std::vector<std::uint8_t>& bgra,
                 int quadWidth = 0, int quadHeight = 0)
      : count_(count),
        width_(targetWidth),
        height_(targetHeight),
        quadWidth_(quadWidth > 0 ? quadWidth : targetWidth),
        quadHeight_(quadHeight > 0 ? quadHeight : targetHeight) {
    ok_ = context_.ok();
    if (ok_) build(textureSide, bgra);
  }
  bool ok() const { return ok_; }

  void frame() {
    context_.makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, quadWidth_, quadHeight_);
    glUseProgram(program_);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(vertexArray_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < count_; ++i) {
      glUniformMatrix4fv(matrixLocation_, 1, GL_FALSE, identity);
      glUniform1f(opacityLocation_, 0.5f);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
  }

 private:
  void build(int textureSide, const std::vector<std::uint8_t>& bytes) {
    const char* vertex = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 coordinate;
uniform mat4 matrix;
out vec2 vCoordinate;
void main() { vCoordinate = coordinate; gl_Position = matrix * vec4(position, 0.0, 1.0); })";
    const char* fragment = R"(#version 330 core
in vec2 vCoordinate;
uniform sampler2D picture;
uniform float opacity;
out vec4 colour;
void main() { colour = texture(picture, vCoordinate) * opacity; })";
    program_ = minimalGlProgram(vertex, fragment);
    matrixLocation_ = glGetUniformLocation(program_, "matrix");
    opacityLocation_ = glGetUniformLocation(program_, "opacity");

    framebuffer_ = minimalGlTarget(GL_RGBA8, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE);

    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, textureSide, textureSide, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    const float quad[] = {-1, -1, 0, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0};
    vertexArray_ = minimalGlVertices(quad, sizeof quad);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  }

  int count_, width_, height_, quadWidth_, quadHeight_;
  const MinimalGlContext context_;
  bool ok_ = false;
  GLuint program_ = 0, framebuffer_ = 0, texture_ = 0, vertexArray_ = 0;
  GLint matrixLocation_ = -1, opacityLocation_ = -1;
};

}  // namespace bench
