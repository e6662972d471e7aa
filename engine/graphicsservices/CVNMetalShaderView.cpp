/*
 * Draws a transition between two pictures into an off-screen BGRA texture and returns the pixels.
 * Construction loads the pictures and then makes the pipeline, sampler and command queue; a
 * failure on the way leaves a message in setupError_ and no queue, and drawFrame then returns
 * nothing. The setters store their value and raise needsDisplay_, which the next drawFrame lowers.
 * While a preview runs, drawFrame works out the cut-off from the clock and ends the preview when
 * it reaches 1.
 */
#include "engine/graphicsservices/CVNMetalShaderView.h"

#include <algorithm>
#include <cmath>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/graphicsservices/CVNMetalUtilities.h"
#include "engine/render/PictureMemory.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/TextureCache.h"
#include "platform/media/ImageSource.h"

namespace engine {

using namespace platform::gpu;

namespace {

// drawFrame uses elapsed seconds directly as the cut-off, which holds only while this is one
// second. Another length would need a division there.
constexpr auto kAnimationLength = std::chrono::seconds(1);
// drawFrame blocks its caller while the GPU works, for at most this long.
constexpr auto kShaderViewFrameTimeout = std::chrono::seconds(2);

double secondsSince(platform::Clock::TimePoint start) {
  return std::chrono::duration<double>(platform::Clock::current().now() - start).count();
}

}  // namespace

CVNMetalShaderView::CVNMetalShaderView(std::shared_ptr<Device> device, const std::filesystem::path& resources,
                                       std::int32_t width, std::int32_t height)
    : device_(std::move(device)), width_(width), height_(height) {
  if (!device_) {
    setupError_ = "MetalShaderPreview setup error. There is no GPU";
    return;
  }
  textureA_ = loadPicture(resources / "TR_ItemA.png");
  // B is loaded only after A succeeded, so A's error message is not overwritten, and the one test
  // of B below covers both pictures.
  if (textureA_) textureB_ = loadPicture(resources / "TR_ItemB.png");
  if (!textureB_) return;
  const auto manager = CVNMetalShaderManager::sharedShaderManager();
  RenderPipelineDescriptor descriptor;
  descriptor.label = "MetalShader Preview Texture Pipeline State";
  descriptor.vertexFunction = manager->functionWithName("passThroughTextureAnimationVertexShader");
  descriptor.fragmentFunction = manager->functionWithName("alphaTransition2DTextureFragmentShader");
  descriptor.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
  auto pipeline = device_->newRenderPipelineState(descriptor);
  if (!pipeline) {
    setupError_ = "MetalShaderPreview setup error. " + pipeline.error().localizedDescription;
    return;
  }
  pipelineState_ = pipeline.value();
  samplerState_ = device_->newSamplerState({SamplerFilter::Linear, SamplerFilter::Linear});
  // Made last, so in drawFrame a queue that is present also means the pipeline was built.
  commandQueue_ = device_->newCommandQueue("MetalShaderView Command Queue");
}

std::shared_ptr<Texture> CVNMetalShaderView::loadPicture(const std::filesystem::path& path) {
  auto source = platform::media::ImageSource::createWithURL(path);
  // An error from opening the file is carried into the image result, so the single test below
  // handles both opening and decoding failures.
  auto image = source ? source.value()->createImage() : platform::Result<std::shared_ptr<platform::media::PixelBuffer>>(source.error());
  if (!image) {
    setupError_ = "MetalShaderPreview setup error. " + image.error().localizedDescription;
    return nullptr;
  }
  const auto& picture = image.value();
  TextureCache cache(device_);
  auto texture = render::textureFromPicture(cache, picture, PixelFormat::RGBA8Unorm, picture->width(),
                                            picture->height(), 0);
  if (!texture) {
    setupError_ = "MetalShaderPreview setup error. " + texture.error().localizedDescription;
    return nullptr;
  }
  return texture.value();
}

void CVNMetalShaderView::setTextureA(std::shared_ptr<Texture> texture) {
  textureA_ = std::move(texture);
  needsDisplay_ = true;
}

// B has no say in the layout: drawFrame fits the quad to A's aspect ratio and gives B the same
// corner coordinates.
void CVNMetalShaderView::setTextureB(std::shared_ptr<Texture> texture) {
  textureB_ = std::move(texture);
  needsDisplay_ = true;
}

// Lasts only while no preview is running, since drawFrame otherwise replaces it with the clock's
// value. Set while stopped, it is the point startPreview goes on from.
void CVNMetalShaderView::setCutOff(double cutOff) {
  uniforms_.cutOff = static_cast<float>(cutOff);
  needsDisplay_ = true;
}

void CVNMetalShaderView::setAnimationType(std::int32_t type) {
  uniforms_.type = type;
  needsDisplay_ = true;
}

void CVNMetalShaderView::setAnimationOption(std::int32_t option) {
  uniforms_.option = option;
  needsDisplay_ = true;
}

// The start time is set back by the part already played. At cut-off 0.25 it lies a quarter of a
// second in the past, so the next drawFrame computes 0.25 again and moves on from there. From a
// cut-off of 1 the next frame stays at 1 and stops the preview.
void CVNMetalShaderView::startPreview() {
  // Continues from where the cut-off stands.
  startAnimationTime_ = platform::Clock::current().now() -
                        std::chrono::duration_cast<platform::Clock::Duration>(uniforms_.cutOff * kAnimationLength);
  animating_ = true;
}

void CVNMetalShaderView::stopPreview() { animating_ = false; }

void CVNMetalShaderView::setViewSize(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
  // A texture's size is fixed, so the old target is dropped and drawFrame makes one of the new
  // size.
  target_.reset();
  needsDisplay_ = true;
}

// The smaller of the two ratios keeps the whole texture inside the bounds. A 1920 x 1080 texture
// in 500 x 500 scales to 500 x 281.25 with y 109.375 floored to 109; the size stays fractional. An
// empty texture would mean dividing by zero, so it gets the full bounds.
foundation::Rect CVNMetalShaderView::aspectFitRect(foundation::Size texture, foundation::Rect bounds) {
  if (texture.width <= 0 || texture.height <= 0) return bounds;
  const double scale = std::min(bounds.size.width / texture.width, bounds.size.height / texture.height);
  const foundation::Size size{texture.width * scale, texture.height * scale};
  return {{std::floor(bounds.origin.x + (bounds.size.width - size.width) / 2),
           std::floor(bounds.origin.y + (bounds.size.height - size.height) / 2)},
          size};
}

// Index 0 means picture A and any other index B. Each picture has its own block because the two
// textures may differ in pixel format.
render::ShaderFragmentBlock CVNMetalShaderView::parametersForTexture(std::size_t index) const {
  render::ShaderFragmentBlock parameters;
  parameters.colorMultiplier = 0;
  const auto& texture = index == 0 ? textureA_ : textureB_;
  parameters.sourceFormat =
      CVNMetalUtilities::bufferFormatForMTLPixelFormat(texture ? texture->pixelFormat() : PixelFormat::Invalid);
  return parameters;
}

std::optional<std::vector<std::uint8_t>> CVNMetalShaderView::drawFrame() {
  // Time advances before the checks below, so a preview also runs to its end when nothing can be
  // drawn. After 1.3 seconds the clamp gives exactly 1, which makes the equality test reliable.
  if (animating_) {
    const double cutOff = std::clamp(secondsSince(startAnimationTime_), 0.0, 1.0);
    uniforms_.cutOff = static_cast<float>(cutOff);
    if (uniforms_.cutOff == 1.0f) stopPreview();
  }
  needsDisplay_ = false;
  if (!commandQueue_ || !textureA_ || !textureB_ || width_ <= 0 || height_ <= 0) return std::nullopt;
  if (!target_) {
    auto made = device_->newRenderTarget(PixelFormat::BGRA8Unorm, std::size_t(width_), std::size_t(height_),
                                         "Transition preview");
    if (!made) return std::nullopt;
    target_ = made.value();
  }
  // The picture fitted by A's aspect ratio; y up, as clip space runs.
  const foundation::Rect fitted = aspectFitRect({double(textureA_->width()), double(textureA_->height())},
                                                {{0, 0}, {double(width_), double(height_)}});
  auto vertices = render::quadInClipSpace(fitted, width_, height_);
  // The four colour values carry coordinates here, not a tint: a corner at (1, 0) gets (1, 0, 1,
  // 0).
  for (auto& vertex : vertices) {
    // Fragment coordinate and picture A's coordinate, then picture B's: the same corner.
    const float u = vertex.texCoord[0], v = vertex.texCoord[1];
    vertex.colour[0] = u, vertex.colour[1] = v, vertex.colour[2] = u, vertex.colour[3] = v;
  }
  auto buffer = commandQueue_->commandBuffer();
  RenderPassDescriptor pass;
  // The target is reused between frames, so it is cleared each time; opaque black is what remains
  // beside the fitted picture.
  pass.colorAttachments[0] = {target_, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
  auto encoder = buffer->renderCommandEncoder(pass);
  encoder->setLabel("MetalShaderView RenderCommandEncoder");
  encoder->setViewport({0, 0, double(width_), double(height_), 0, 1});
  const auto parametersB = parametersForTexture(1);
  render::setQuadState(*encoder, pipelineState_, vertices, parametersForTexture(0), samplerState_);
  encoder->setFragmentTexture(textureA_, 0);
  encoder->setFragmentTexture(textureB_, 1);
  // Index 1 takes B's parameters and index 2 the transition's uniforms, while A's block went in
  // through setQuadState. These indices have to agree with the arguments of the fragment function.
  encoder->setFragmentBytes(&parametersB, sizeof parametersB, 1);
  encoder->setFragmentBytes(&uniforms_, sizeof uniforms_, 2);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  // Makes the GPU's result readable by the CPU for getBytes below. It has to come after
  // endEncoding, as a command buffer has one open encoder at a time, and before commit, which
  // closes the buffer to new work.
  buffer->synchronizeTexture(target_);
  buffer->commit();
  // A timeout and a failed command buffer both yield no frame, so the target is read only after
  // the drawing has completed.
  if (!buffer->waitUntilCompleted(kShaderViewFrameTimeout) || buffer->status() != CommandBuffer::Status::Completed)
    return std::nullopt;
  // Rows are packed without padding at 4 bytes a pixel: 640 x 360 gives 2560 bytes a row and
  // 921600 in all. Widening before multiplying keeps large sizes from overflowing 32 bits.
  std::vector<std::uint8_t> frame(std::size_t(width_) * std::size_t(height_) * 4);
  if (!target_->getBytes(frame.data(), std::size_t(width_) * 4)) return std::nullopt;
  return frame;
}

}  // namespace engine
