// The RGBA-to-'v210' pass at 1920x1080: ours (a command buffer on a queue of
// the GPU layer, the pass, the read-back copied into a picture) against a
// minimal OpenGL program on its own surfaceless context drawing the same
// shader over the same texture and reading the target back with
// glReadPixels. Frames a second of each side and their ratio are the
// counters (target: ours at least 0.8 of the minimal program's).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/MinimalGlLibraryProgram.h"
#include "engine/render/shaders/ShaderBlocks.h"
#include "engine/render/shaders/ShaderLibrary.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace {

using namespace platform::gpu;

constexpr std::size_t kWidth = 1920, kHeight = 1080;
constexpr std::size_t kWords = (kWidth * 2 + 2) / 3;
constexpr int kFrames = 60;

std::vector<std::uint16_t> rgbaPicture() {
  std::vector<std::uint16_t> pixels(kWidth * kHeight * 4);
  for (std::size_t at = 0; at < pixels.size(); ++at) pixels[at] = std::uint16_t(at * 2654435761u >> 16);
  return pixels;
}

// Our side: frames a second through the GPU layer.
double oursFramesPerSecond(const std::vector<std::uint16_t>& pixels) {
  auto device = Device::create();
  if (!device) return 0;
  auto source = device.value()->newTexture({PixelFormat::RGBA16Unorm, kWidth, kHeight, kTextureUsageShaderRead}).value();
  source->replaceRegion(reinterpret_cast<const std::uint8_t*>(pixels.data()), kWidth * 8);
  auto target = device.value()->newTexture({PixelFormat::RGB10A2Unorm, kWords, kHeight,
                                            kTextureUsageShaderRead | kTextureUsageRenderTarget}).value();
  const auto library = engine::render::shaderLibrary();
  RenderPipelineDescriptor descriptor;
  descriptor.vertexFunction = library->functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction = library->functionWithName("rgbaToV2102DTextureFragmentShader");
  descriptor.colorAttachments[0].pixelFormat = PixelFormat::RGB10A2Unorm;
  auto pipeline = device.value()->newRenderPipelineState(descriptor).value();
  auto queue = device.value()->newCommandQueue("v210 benchmark");
  std::vector<std::uint8_t> picture(kWords * 4 * kHeight);
  auto frame = [&] {
    auto buffer = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {target, LoadAction::DontCare, StoreAction::Store, {}};
    auto encoder = buffer->renderCommandEncoder(pass);
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBytes(bench::kMinimalGlQuad, sizeof bench::kMinimalGlQuad, 0);
    const std::uint8_t vertexBlock[80] = {};
    encoder->setVertexBytes(vertexBlock, sizeof vertexBlock, 1);
    const engine::render::ShaderFragmentBlock block;
    encoder->setFragmentBytes(&block, sizeof block, 0);
    encoder->setFragmentTexture(source, 0);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    buffer->synchronizeTexture(target);
    buffer->commit();
    buffer->waitUntilCompleted(std::chrono::seconds(10));
    target->getBytes(picture.data(), kWords * 4);
  };
  return bench::framesPerSecondOf(kFrames, frame);
}

// The minimal program: the same shader sources, plain GL calls.
double minimalFramesPerSecond(const std::vector<std::uint16_t>& pixels) {
  const bench::MinimalGlContext context;
  if (!context.ok()) return 0;
  bench::minimalGlLibraryProgram("passThroughVertexShader", "rgbaToV2102DTextureFragmentShader", engine::render::ShaderFragmentBlock{});
  bench::minimalGlQuadVertices();
  bench::minimalGlTarget(GL_RGB10_A2, kWords, kHeight, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_SHORT, pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glViewport(0, 0, kWords, kHeight);
  std::vector<std::uint8_t> picture(kWords * 4 * kHeight);
  return bench::framesPerSecondOf(kFrames, [&] {
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glReadPixels(0, 0, kWords, kHeight, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, picture.data());
  });
}

void BM_V210Pass1080(benchmark::State& state) {
  // llvmpipe's rasteriser threads, as the figures are stated for; read when a context is made.
  ::setenv("LP_NUM_THREADS", "4", 0);
  const auto pixels = rgbaPicture();
  bench::FastestRun oursRun, minimalRun;
  for (auto _ : state) {
    // Alternating sides, the best of each: other load on the machine only ever slows a side.
    for (int round = 0; round < 3; ++round) {
      oursRun.add(1 / oursFramesPerSecond(pixels));
      minimalRun.add(1 / minimalFramesPerSecond(pixels));
    }
  }
  const double ours = 1 / oursRun.seconds(), minimal = 1 / minimalRun.seconds();
  state.counters["ours_fps"] = ours;
  state.counters["minimal_gl_fps"] = minimal;
  state.counters["ours_vs_minimal"] = minimal > 0 ? ours / minimal : 0;
}

BENCHMARK(BM_V210Pass1080)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
