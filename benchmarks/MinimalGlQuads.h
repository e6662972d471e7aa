#pragma once
// A minimal OpenGL 3.3 program on a surfaceless EGL context, the peer of the
// GPU benchmarks. Single-threaded use by the benchmark that owns it.
// Needs OpenGL::OpenGL, OpenGL::EGL and GL_GLEXT_PROTOTYPES.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdint>
#include <utility>
#include <vector>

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
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay != nullptr) {
      display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    eglInitialize(display_, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_API);
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config;
    EGLint found = 0;
    eglChooseConfig(display_, configAttributes, &config, 1, &found);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, found ? config : nullptr, EGL_NO_CONTEXT, contextAttributes);
    const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface_ = found ? eglCreatePbufferSurface(display_, config, pbuffer) : EGL_NO_SURFACE;
    ok_ = context_ != EGL_NO_CONTEXT && eglMakeCurrent(display_, surface_, surface_, context_);
    if (ok_) build(textureSide, bgra);
  }
  ~MinimalGlQuads() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  }
  bool ok() const { return ok_; }

  void frame() {
    eglMakeCurrent(display_, surface_, surface_, context_);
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
    program_ = glCreateProgram();
    for (const auto& [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
      const GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(program_, shader);
    }
    glLinkProgram(program_);
    matrixLocation_ = glGetUniformLocation(program_, "matrix");
    opacityLocation_ = glGetUniformLocation(program_, "opacity");

    glGenTextures(1, &target_);
    glBindTexture(GL_TEXTURE_2D, target_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);

    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, textureSide, textureSide, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    const float quad[] = {-1, -1, 0, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0};
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  }

  int count_, width_, height_, quadWidth_, quadHeight_;
  bool ok_ = false;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  GLuint program_ = 0, framebuffer_ = 0, target_ = 0, texture_ = 0, vertexArray_ = 0;
  GLint matrixLocation_ = -1, opacityLocation_ = -1;
};

}  // namespace bench
