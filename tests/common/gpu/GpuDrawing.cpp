/*
 * Renders one quad into a new texture and returns its bytes for a test to compare. Callers build
 * inputs with gpuTextureWith() and describe the draw in a GpuDraw; drawOnGpu() then creates the
 * target and pipeline, encodes one pass, waits for the GPU and reads back. Checks use EXPECT
 * because gtest's ASSERT macros need a void function, so where a result is unusable the code also
 * returns explicitly.
 */
#include "tests/common/gpu/GpuDrawing.h"

#include <gtest/gtest.h>

#include "engine/render/shaders/ShaderLibrary.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace testing_support {

using namespace platform::gpu;

std::array<engine::render::ShaderVertex, 4> gpuQuad(float left, float bottom, float right, float top, const std::array<float, 4>& colour) {
  auto vertex = [&](float x, float y, float u, float v) {
    return engine::render::ShaderVertex{{x, y, 1, 0}, {colour[0], colour[1], colour[2], colour[3]}, {u, v}, {0, 0}};
  };
  // Triangle strip order: the first three corners form one triangle and the last three the other,
  // so reordering them breaks the quad. v is 1 at the bottom and 0 at the top, which puts the
  // first texture row at the top.
  return {vertex(left, bottom, 0, 1), vertex(left, top, 0, 0), vertex(right, bottom, 1, 1), vertex(right, top, 1, 0)};
}

std::shared_ptr<Texture> gpuTextureWith(Device& device, PixelFormat format, std::size_t width, std::size_t height,
                                        const std::vector<std::uint8_t>& bytes) {
  auto made = device.newTexture({format, width, height, kTextureUsageShaderRead});
  EXPECT_TRUE(made.ok());
  if (!made) return nullptr;
  // The stride follows the stored width, which depends on the format. Only a pointer is passed on,
  // so `bytes` must cover every row at this stride.
  const std::size_t bytesPerRow = storedWidth(format, width) * bytesPerTexel(format);
  EXPECT_TRUE(made.value()->replaceRegion(bytes.data(), bytesPerRow));
  return made.value();
}

std::vector<std::uint8_t> drawOnGpu(Device& device, const GpuDraw& draw) {
  auto target = device.newTexture({draw.targetFormat, draw.targetWidth, draw.targetHeight,
                                   kTextureUsageShaderRead | kTextureUsageRenderTarget});
  EXPECT_TRUE(target.ok());
  if (!target) return {};
  RenderPipelineDescriptor descriptor;
  descriptor.label = draw.fragmentFunction;
  descriptor.vertexFunction = engine::render::shaderLibrary()->functionWithName(draw.vertexFunction);
  descriptor.fragmentFunction = engine::render::shaderLibrary()->functionWithName(draw.fragmentFunction);
  // Must match the format of the texture attached to the pass below, so both come from
  // targetFormat.
  descriptor.colorAttachments[0].pixelFormat = draw.targetFormat;
  auto pipeline = device.newRenderPipelineState(descriptor);
  EXPECT_TRUE(pipeline.ok()) << (pipeline ? "" : pipeline.error().localizedDescription);
  if (!pipeline) return {};

  auto queue = device.newCommandQueue("GPU test queue");
  auto buffer = queue->commandBuffer();
  RenderPassDescriptor pass;
  // Clearing first means that pixels outside the quad read back as the clear colour, not as
  // leftover contents.
  pass.colorAttachments[0] = {target.value(), LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
  auto encoder = buffer->renderCommandEncoder(pass);
  encoder->setRenderPipelineState(pipeline.value());
  encoder->setVertexBytes(draw.vertices.data(), sizeof draw.vertices, 0);
  engine::render::ShaderVertexBlock vertexBlock;
  // Turns the matrix off, so the quad's coordinates are meant as clip space already.
  vertexBlock.applyMatrix = 0;
  encoder->setVertexBytes(&vertexBlock, sizeof vertexBlock, 1);
  encoder->setFragmentBytes(&draw.block, sizeof draw.block, 0);
  // Slot 2 stays unbound without a block, so a fragment function that reads it needs
  // transitionBlock set.
  if (draw.transitionBlock) encoder->setFragmentBytes(&*draw.transitionBlock, sizeof *draw.transitionBlock, 2);
  for (std::size_t index = 0; index < draw.textures.size(); ++index) encoder->setFragmentTexture(draw.textures[index], index);
  encoder->setFragmentSamplerState(device.newSamplerState(draw.sampler), 0);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  // Encoded after the pass ends and before commit, so the drawn contents are made available to
  // getBytes() by the same command buffer.
  buffer->synchronizeTexture(target.value());
  buffer->commit();
  // The read below must follow completion. A timeout or GPU error fails the test but does not
  // return early.
  EXPECT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));
  EXPECT_EQ(buffer->status(), CommandBuffer::Status::Completed) << buffer->error();
  std::vector<std::uint8_t> bytes(target.value()->storedBytesPerRow() * draw.targetHeight);
  EXPECT_TRUE(target.value()->getBytes(bytes.data(), target.value()->storedBytesPerRow()));
  return bytes;
}

}  // namespace testing_support
