#pragma once
// The mixer's GPU work on a 1080p '2vuy' frame as a minimal OpenGL program
// does it, on a context of its own: the picture uploaded, drawn into a
// half-float RGBA target, converted back into a half-width '2vuy' target
// and read back, with the library's own shaders. The floor the mixer's frame
// time is set against: everything of ours around that work made free.

#include <vector>

#include "benchmarks/MinimalGlLibraryProgram.h"
#include "platform/media/PixelBuffer.h"

namespace bench {

class MinimalGlMixerFrame {
 public:
  MinimalGlMixerFrame(int width, int height)
      : width_(width), height_(height), readBack_(std::size_t(width) * 2 * height) {
    if (!context_.ok()) return;
    engine::render::ShaderFragmentBlock layer;
    layer.sourceFormat = platform::media::kPixelFormat422YpCbCr8;
    layerProgram_ =
        minimalGlLibraryProgram("passThroughVertexShader", "yuv8bits2rgba2DTextureFragmentShader", layer, 1);
    finalProgram_ = minimalGlLibraryProgram("passThroughVertexShader", "rgba2yuv8bits2DTextureFragmentShader",
                                            engine::render::ShaderFragmentBlock{}, 3);
    minimalGlQuadVertices();
    layerTarget_ = minimalGlTarget(GL_RGBA16F, width, height, GL_RGBA, GL_HALF_FLOAT);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&layerTexture_));
    finalTarget_ = minimalGlTarget(GL_RGBA8, width / 2, height, GL_BGRA, GL_UNSIGNED_BYTE);
    glGenTextures(1, &source_);
    glBindTexture(GL_TEXTURE_2D, source_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width / 2, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    ok_ = true;
  }
  bool ok() const { return ok_; }

  // One frame of `picture`, read back when this returns.
  void frame(const platform::media::PixelBuffer& picture) {
    glBindTexture(GL_TEXTURE_2D, source_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(picture.bytesPerRow() / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_ / 2, height_, GL_RGBA, GL_UNSIGNED_BYTE, picture.baseAddress());
    glBindFramebuffer(GL_FRAMEBUFFER, layerTarget_);
    glViewport(0, 0, width_, height_);
    glUseProgram(layerProgram_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, finalTarget_);
    glViewport(0, 0, width_ / 2, height_);
    glUseProgram(finalProgram_);
    glBindTexture(GL_TEXTURE_2D, layerTexture_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glReadPixels(0, 0, width_ / 2, height_, GL_BGRA, GL_UNSIGNED_BYTE, readBack_.data());
  }

 private:
  const MinimalGlContext context_;
  int width_, height_;
  std::vector<std::uint8_t> readBack_;
  bool ok_ = false;
  GLuint layerProgram_ = 0, finalProgram_ = 0, layerTarget_ = 0, finalTarget_ = 0, layerTexture_ = 0, source_ = 0;
};

}  // namespace bench
