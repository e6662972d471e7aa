#pragma once
// A library function pair linked by the minimal OpenGL program, with what any
// GL program gives those shaders: the sampler units, the vertex block of
// zeros, the fragment parameter block, and a full-target quad in the
// library's 48-byte vertex layout. Single-threaded use by the benchmark that
// owns the current context. Needs platform_gpu, OpenGL::OpenGL, OpenGL::EGL
// and GL_GLEXT_PROTOTYPES.

#include <cstring>
#include <string>

#include "benchmarks/MinimalGlProgram.h"
#include "engine/render/shaders/ShaderBlocks.h"
#include "engine/render/shaders/ShaderLibrary.h"

namespace bench {

inline constexpr engine::render::ShaderVertex kMinimalGlQuad[4] = {{{-1, -1, 1, 0}, {0, 0, 0, 1}, {0, 1}, {0, 0}},
                                                                  {{-1, 1, 1, 0}, {0, 0, 0, 1}, {0, 0}, {0, 0}},
                                                                  {{1, -1, 1, 0}, {0, 0, 0, 1}, {1, 1}, {0, 0}},
                                                                  {{1, 1, 1, 0}, {0, 0, 0, 1}, {1, 0}, {0, 0}}};

// The vertex array of the quad, made once a context and bound while a
// program draws it.
inline GLuint minimalGlQuadVertices() {
  const GLuint vertexArray = minimalGlVertices(kMinimalGlQuad, sizeof kMinimalGlQuad);
  const GLint sizes[4] = {4, 4, 2, 2};
  const std::size_t offsets[4] = {0, 16, 32, 40};
  for (GLuint attribute = 0; attribute < 4; ++attribute) {
    glEnableVertexAttribArray(attribute);
    glVertexAttribPointer(attribute, sizes[attribute], GL_FLOAT, GL_FALSE, sizeof(engine::render::ShaderVertex),
                          reinterpret_cast<const void*>(offsets[attribute]));
  }
  return vertexArray;
}

// The program of two library functions, in use, texture0 on unit 0, its
// blocks bound at `firstBinding` and the one after it.
inline GLuint minimalGlLibraryProgram(const std::string& vertex, const std::string& fragment,
                                      const engine::render::ShaderFragmentBlock& parameters, GLuint firstBinding = 1) {
  const auto library = engine::render::shaderLibrary();
  const GLuint program = minimalGlProgram(library->functionWithName(vertex)->source().c_str(),
                                          library->functionWithName(fragment)->source().c_str());
  glUniform1i(glGetUniformLocation(program, "texture0"), 0);
  GLuint blocks[2];
  glGenBuffers(2, blocks);
  const std::uint8_t vertexBlock[80] = {};
  glBindBuffer(GL_UNIFORM_BUFFER, blocks[0]);
  glBufferData(GL_UNIFORM_BUFFER, sizeof vertexBlock, vertexBlock, GL_STATIC_DRAW);
  std::uint8_t padded[32] = {};
  std::memcpy(padded, &parameters, sizeof parameters);
  glBindBuffer(GL_UNIFORM_BUFFER, blocks[1]);
  glBufferData(GL_UNIFORM_BUFFER, sizeof padded, padded, GL_STATIC_DRAW);
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "VertexBuffer1"), firstBinding);
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "FragmentBuffer0"), firstBinding + 1);
  glBindBufferBase(GL_UNIFORM_BUFFER, firstBinding, blocks[0]);
  glBindBufferBase(GL_UNIFORM_BUFFER, firstBinding + 1, blocks[1]);
  return program;
}

}  // namespace bench
