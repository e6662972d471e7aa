#pragma once
// The minimal OpenGL program the GPU benchmarks measure a pass of ours
// against, in the plain calls any GL program makes: a GL 3.3 core context of
// its own on surfaceless EGL, a program linked from two sources, a render
// target on a texture, and the timed draw loop. Single-threaded use by the
// benchmark that owns it. Needs OpenGL::OpenGL, OpenGL::EGL and
// GL_GLEXT_PROTOTYPES.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <utility>

#include "benchmarks/BenchmarkSupport.h"

namespace bench {

// Current on the calling thread from construction to destruction, with no
// surface; ok() is false when surfaceless EGL or GL 3.3 core is missing.
class MinimalGlContext {
 public:
  MinimalGlContext() {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display_ = getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display_, configAttributes, &config, 1, &count);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    ok_ = context_ != EGL_NO_CONTEXT && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~MinimalGlContext() {
    if (context_ == EGL_NO_CONTEXT) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  MinimalGlContext(const MinimalGlContext&) = delete;
  MinimalGlContext& operator=(const MinimalGlContext&) = delete;

  bool ok() const { return ok_; }
  // Current again, after another context was.
  void makeCurrent() const { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_); }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ok_ = false;
};

// A program linked from the two stages' sources, in use.
inline GLuint minimalGlProgram(const char* vertexSource, const char* fragmentSource) {
  const GLuint program = glCreateProgram();
  for (const auto& [stage, source] : {std::pair{GL_VERTEX_SHADER, vertexSource}, std::pair{GL_FRAGMENT_SHADER, fragmentSource}}) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
  }
  glLinkProgram(program);
  glUseProgram(program);
  return program;
}

// A vertex array, bound, over a new buffer holding `size` bytes of vertices;
// the caller describes their attributes.
inline GLuint minimalGlVertices(const void* vertices, GLsizeiptr size) {
  GLuint vertexArray = 0, buffer = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, size, vertices, GL_STATIC_DRAW);
  return vertexArray;
}

// A framebuffer, bound, that draws into a new texture of that format and size
// (left bound too). The texture is complete, so a later pass can sample it:
// an incomplete one samples as black, at no cost, and would flatter the program.
inline GLuint minimalGlTarget(GLint internalFormat, GLsizei width, GLsizei height, GLenum format, GLenum type) {
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return framebuffer;
}

// Frames a second of `frames` runs of `frame`, after one that is not counted
// (the first upload and compile).
template <typename Frame>
double framesPerSecondOf(int frames, Frame&& frame) {
  frame();
  const double seconds = secondsOf([&] {
    for (int n = 0; n < frames; ++n) frame();
  });
  return frames / seconds;
}

}  // namespace bench
