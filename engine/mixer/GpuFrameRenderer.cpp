#include "engine/mixer/GpuFrameRenderer.h"

#include <algorithm>
#include <condition_variable>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/render/GpuQuad.h"
#include "engine/render/OutputRegions.h"
#include "engine/render/PictureMemory.h"
#include "foundation/log/CVNLogController.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace engine::mixer {

using namespace platform::gpu;
using render::ShaderFragmentBlock;
namespace pm = platform::media;
using pluginframework::FieldDominance;

namespace {

// A frame waited for is waited at most 2 s, which leaves room for the frames
// in flight before it.
constexpr auto kFrameTimeout = std::chrono::seconds(2);
constexpr auto kFailureLogInterval = std::chrono::seconds(1);

PixelFormat finalPixelFormat(pm::FourCharCode format) {
  switch (format) {
    case pm::kPixelFormat422YpCbCr10: return PixelFormat::RGB10A2Unorm;
    case pm::kPixelFormat422YpCbCr8:
    case pm::kPixelFormat32BGRA: return PixelFormat::BGRA8Unorm;
    // The picture's bytes come back in texture order, so 'RGBA' reads an RGBA texture.
    case pm::kPixelFormat32RGBA: return PixelFormat::RGBA8Unorm;
    default: return PixelFormat::Invalid;
  }
}

bool isYCbCr(pm::FourCharCode format) {
  return format == pm::kPixelFormat422YpCbCr10 || format == pm::kPixelFormat422YpCbCr8;
}

}  // namespace

GpuFrameRenderer::GpuFrameRenderer(std::shared_ptr<render::Device> device, std::shared_ptr<ClipLayerSource> clips,
                                   std::shared_ptr<OutputCompositor> compositor,
                                   const CVNGraphicContext& graphicContext)
    : device_(std::move(device)),
      clips_(std::move(clips)),
      compositor_(std::move(compositor)),
      graphicContext_(graphicContext) {}

GpuFrameRenderer::~GpuFrameRenderer() { release(); }

std::size_t GpuFrameRenderer::finalTextureWidth(pm::FourCharCode format, std::size_t width) {
  if (format == pm::kPixelFormat422YpCbCr10) return (width * 2 + 2) / 3;
  if (format == pm::kPixelFormat422YpCbCr8) return width / 2;
  return width;
}

bool GpuFrameRenderer::prepare(const render::RenderTarget& target, std::string* error) {
  const PixelFormat format = finalPixelFormat(target.bufferFormat);
  if (format == PixelFormat::Invalid || !target.displayMode) {
    char message[64];
    std::snprintf(message, sizeof message, "VideoMixer: Error: Invalid buffer format %i", int(target.bufferFormat));
    *error = message;
    return false;
  }
  target_ = target;
  const auto& device = device_->device();
  const auto width = std::size_t(target.displayMode->width()), height = std::size_t(target.displayMode->height());
  const bool interlaced = target.displayMode->fieldDominance() != FieldDominance::Progressive;
  const bool yuv = isYCbCr(target.bufferFormat);
  // The frames' GPU work keeps the output's clock, as the rendering queue that encodes it.
  commandQueue_ = device->newCommandQueue("Video Mixer Command Queue", platform::gpu::QueuePriority::Raised);
  if (std::string reason; !commandQueue_->isUsable(&reason)) {
    *error = "VideoMixer: Error: " + reason;
    return false;
  }
  sampler_ = device->newSamplerState({});
  // Layers of a Y'CbCr output are drawn in floating point (single precision
  // for 10 bits): a Y'CbCr picture outside the RGB cube then comes back
  // within a code.
  const PixelFormat layerFormat = !yuv ? format
                                  : target.bufferFormat == pm::kPixelFormat422YpCbCr10 ? PixelFormat::RGBA32Float
                                                                                       : PixelFormat::RGBA16Float;
  auto make = [&](PixelFormat textureFormat, std::size_t textureWidth, const char* label, std::shared_ptr<Texture>* out,
                  DrawingRows rows = DrawingRows::All) {
    // A field's texture holds its own rows alone: the final pass takes no others.
    const std::size_t rowCount = rows == DrawingRows::All ? height : rows == DrawingRows::Even ? (height + 1) / 2
                                                                                                : height / 2;
    auto made = device->newRenderTarget(textureFormat, textureWidth, rowCount, label, rows);
    if (!made) {
      *error = "VideoMixer: Error: " + made.error().localizedDescription;
      return false;
    }
    *out = made.value();
    return true;
  };
  if (interlaced) {
    // With the upper field first, the first field gives the even rows.
    const bool upperFirst = target.displayMode->fieldDominance() == FieldDominance::TopFieldFirst;
    if (!make(layerFormat, width, "First Field Texture", &firstFieldTexture_,
              upperFirst ? DrawingRows::Even : DrawingRows::Odd) ||
        !make(layerFormat, width, "Secondary Field Texture", &secondaryFieldTexture_,
              upperFirst ? DrawingRows::Odd : DrawingRows::Even) ||
        !make(layerFormat, width, "Whole Field Texture", &wholeFieldTexture_))
      return false;
  } else if (yuv && !make(layerFormat, width, "Progressive RGBA Texture", &progressiveRGBATexture_)) {
    return false;
  }
  if (target.bufferFormat != pm::kPixelFormat422YpCbCr10) {
    // Items alone are drawn in the final texture's 8 bits and byte order, each field's in its own rows.
    itemTexels_ = std::make_shared<render::ItemTexels>(width, height);
    const auto addItemsTarget = [&](std::shared_ptr<Texture> drawnInto, const char* label, DrawingRows rows) {
      ItemsTarget items{std::move(drawnInto), nullptr, itemTexels_->memoryFor(rows)};
      if (!make(format, width, label, &items.items, rows)) return false;
      itemsTargets_.push_back(std::move(items));
      return true;
    };
    const bool made = interlaced ? addItemsTarget(firstFieldTexture_, "First Field Items", firstFieldTexture_->drawingRows()) &&
                                       addItemsTarget(secondaryFieldTexture_, "Secondary Field Items",
                                                      secondaryFieldTexture_->drawingRows())
                                 : addItemsTarget(progressiveRGBATexture_, "Items", DrawingRows::All);
    if (!made) return false;
  }
  const auto& manager = *CVNMetalShaderManager::sharedShaderManager();
  if (interlaced) {
    auto pipeline = manager.firstPassPipelineStateWithLabel("Field Rows", "passThroughVertexShader",
                                                            "passThrough2DTextureFragmentShader", layerFormat, 1);
    if (!pipeline) {
      *error = "VideoMixer: Error: " + pipeline.error().localizedDescription;
      return false;
    }
    fieldRowsPipeline_ = pipeline.value();
  }
  if (interlaced || yuv) {
    std::string vertexName, fragmentName;
    const std::uint32_t operation = interlaced ? kShaderOperationInterlace : kShaderOperationDraw;
    manager.getVertexFunctionName(&vertexName, &fragmentName, nullptr, operation, format, kShaderAnyFormat,
                                  target.bufferFormat);
    auto pipeline = manager.firstPassPipelineStateWithLabel("Video Mixer Final Pass", vertexName, fragmentName, format, 1);
    if (!pipeline) {
      *error = "VideoMixer: Error: Failed to create videoMixer renderPipeline State: " +
               pipeline.error().localizedDescription;
      return false;
    }
    finalPipeline_ = pipeline.value();
  }
  for (std::size_t index = 0; index < finalTextures_.size(); ++index) {
    const std::string label = "Final Texture " + std::to_string(index);
    if (!make(format, finalTextureWidth(target.bufferFormat, width), label.c_str(), &finalTextures_[index])) return false;
  }
  warmUp();
  return true;
}

void GpuFrameRenderer::warmUp() {
  // Frames with nothing drawn never reach the GPU, so the first one drawn
  // whole (a transition's) would also be the first to touch the targets'
  // storage and run the final pass: on a software rasteriser that costs it
  // its slot. No undrawn frame waits for this work (renderFrameAsync).
  auto buffer = commandQueue_->commandBuffer();
  buffer->setLabel("Video output warm-up");
  const auto clear = [&](const std::shared_ptr<Texture>& texture) {
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {texture, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
    buffer->renderCommandEncoder(pass)->endEncoding();
  };
  for (const auto& texture : {firstFieldTexture_, secondaryFieldTexture_, progressiveRGBATexture_}) {
    if (texture) clear(texture);
  }
  for (const auto& final : finalTextures_) {
    if (finalPipeline_) {
      encodeFinalPass(*buffer, final);
    } else {
      clear(final);
    }
  }
  buffer->commit();
}

bool GpuFrameRenderer::encodeFrame(CommandBuffer& buffer, const std::shared_ptr<Texture>& final, double seconds,
                                   EncodedFrame* frame, std::string* error) {
  // How each field may go out undrawn: the frame may only when all of its
  // fields may alike, all Black, or all Picture of one picture.
  enum class Undrawn { No, Black, Picture };
  std::optional<Undrawn> undrawn;
  PictureRef picture;
  std::vector<ScissorRect> regions;
  std::vector<std::shared_ptr<Texture>> sampled;  // the pictures under the regions
  std::vector<std::uint64_t> stamps;  // the compositor's stamps of the drawings over them, a field each
  const auto noteField = [&] {
    auto field = compositor_->fieldOverlay();
    // Black of a Y'CbCr output has no alpha to differ by: an RGB output's clear keeps its context's.
    const Undrawn kind = field.nothingDrawn && isYCbCr(target_.bufferFormat) ? Undrawn::Black
                         : field.clipAlone && field.covered                   ? Undrawn::Picture
                                                                              : Undrawn::No;
    if (!undrawn) {
      undrawn = kind;
      picture = field.clipAlone;
    } else if (*undrawn != kind || picture != field.clipAlone) {
      undrawn = Undrawn::No;
    }
    if (kind != Undrawn::Picture) return;
    regions.insert(regions.end(), field.covered->begin(), field.covered->end());
    stamps.push_back(field.stamp);
    if (field.clipTexture && std::find(sampled.begin(), sampled.end(), field.clipTexture) == sampled.end())
      sampled.push_back(field.clipTexture);
  };
  // A frame the GPU failed may have left part of its items in the texels.
  if (itemTexelsLost_.exchange(false)) keptItems_ = {};
  // The compositor and the graphic context keep still while a frame is encoded.
  compositor_->lockRendering();
  const bool drawnWhole = firstFieldTexture_ && compositor_->drawingMayReadItsTarget();
  const auto fieldAt = [&](double time, std::int32_t field, const std::shared_ptr<Texture>& into) {
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawnWhole ? wholeFieldTexture_ : into;
    pass.colorAttachments[0].storeAction = StoreAction::Store;
    // The field's clip, stepped once, its pictures uploaded in this buffer ahead of the field's drawing.
    const ClipLayers clip = clips_ ? clips_->nextClipLayers(field, &buffer) : ClipLayers{};
    if (!compositor_->renderAtTime(time, field, clip, graphicContext_, buffer, pass, error)) return false;
    if (drawnWhole) copyFieldRows(buffer, into);
    noteField();
    return true;
  };
  bool drawn = false;
  if (firstFieldTexture_) {
    const double fieldDuration = double(target_.displayMode->frameDuration()) / (2.0 * target_.displayMode->timeScale());
    drawn = fieldAt(seconds, 1, firstFieldTexture_) && fieldAt(seconds + fieldDuration, 2, secondaryFieldTexture_);
  } else {
    drawn = fieldAt(seconds, 0, progressiveRGBATexture_ ? progressiveRGBATexture_ : final);
  }
  compositor_->unlockRendering();
  if (!drawn) {
    keptItems_ = {};
    return false;
  }
  frame->outcome = FrameOutcome::DrawnWhole;
  if (undrawn == Undrawn::Black) {
    frame->outcome = FrameOutcome::Black;
  } else if (undrawn == Undrawn::Picture) {
    frame->outcome = FrameOutcome::Picture;
    frame->picture = picture;
    if (!regions.empty()) limitToRegions(buffer, final, std::move(regions), sampled, stamps, drawnWhole, frame);
  }
  // Items kept only from frame to frame of items composed alone: anything else may be what changed them.
  if (frame->outcome != FrameOutcome::ItemsComposed && frame->outcome != FrameOutcome::ItemsKept) keptItems_ = {};
  if (!finalPipeline_) return true;
  if (frame->outcome == FrameOutcome::DrawnWhole) encodeFinalPass(buffer, final);
  if (frame->outcome == FrameOutcome::DrawnInRegions) encodeFinalPass(buffer, final, frame->regions);
  return true;
}

void GpuFrameRenderer::encodeFinalPass(CommandBuffer& buffer, const std::shared_ptr<Texture>& final,
                                       std::optional<std::vector<ScissorRect>> regions) {
  RenderPassDescriptor pass;
  // The quad covers the whole final texture, blending off: a clear first
  // would only be written over, at the cost of a pass on a software rasteriser.
  pass.colorAttachments[0] = {final, LoadAction::DontCare, StoreAction::Store, {}};
  pass.regions = std::move(regions);
  auto encoder = buffer.renderCommandEncoder(pass);
  ShaderFragmentBlock parameters;
  parameters.setYCbCrEncoding(pm::yCbCrEncoding(final->height()));  // the output's matrix, by its size
  render::setQuadState(*encoder, finalPipeline_, render::fullScreenQuad(), parameters, sampler_);
  if (firstFieldTexture_) {
    encoder->setLabel("Interlace");
    const bool firstHoldsEvenRows = firstFieldTexture_->drawingRows() == DrawingRows::Even;
    encoder->setFragmentTexture(firstHoldsEvenRows ? firstFieldTexture_ : secondaryFieldTexture_, 0);
    encoder->setFragmentTexture(firstHoldsEvenRows ? secondaryFieldTexture_ : firstFieldTexture_, 1);
  } else {
    encoder->setLabel("RGBA to YUV");
    encoder->setFragmentTexture(progressiveRGBATexture_, 0);
  }
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
}

void GpuFrameRenderer::copyFieldRows(CommandBuffer& buffer, const std::shared_ptr<Texture>& into) {
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {into, LoadAction::DontCare, StoreAction::Store, {}};
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("Field Rows");
  // Each row of `into` samples its own row of the whole drawing at its centre (nearest).
  render::setQuadState(*encoder, fieldRowsPipeline_, render::fullScreenQuad(), ShaderFragmentBlock{}, sampler_);
  encoder->setFragmentTexture(wholeFieldTexture_, 0);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
}

void GpuFrameRenderer::limitToRegions(CommandBuffer& buffer, const std::shared_ptr<Texture>& final,
                                      std::vector<ScissorRect> regions,
                                      const std::vector<std::shared_ptr<Texture>>& sampled,
                                      const std::vector<std::uint64_t>& stamps, bool drawnWhole,
                                      EncodedFrame* frame) {
  const auto width = std::size_t(target_.displayMode->width()), height = std::size_t(target_.displayMode->height());
  regions = render::outputRegions(std::move(regions), target_.bufferFormat, width, height);
  if (regions.empty()) return;
  // A field drawn whole is copied into its rows by a pass of its own, which items alone would not survive.
  if (!itemsTargets_.empty() && !drawnWhole) {
    // The same drawings over every field (their stamps), in the same regions: the texels already hold them.
    const bool kept = keptItems_.frame != 0 && keptItems_.stamps == stamps && keptItems_.regions == regions &&
                      std::find(stamps.begin(), stamps.end(), 0) == stamps.end();
    frame->outcome = kept ? FrameOutcome::ItemsKept : FrameOutcome::ItemsComposed;
    if (!kept) {
      drawItemsAlone(buffer, final, regions, sampled);
      keptItems_ = {stamps, regions, ++composedFrames_};
    }
    frame->itemsFrom = keptItems_.frame;
    frame->regions = std::move(regions);
    return;
  }
  frame->outcome = FrameOutcome::DrawnInRegions;
  frame->regions = render::finalTextureRegions(regions, target_.bufferFormat, final->width());
  // The fields are drawn in the frame's regions alone: in both fields, as
  // the final pass weaves each region's rows from both. A Y'CbCr clip, opaque
  // and over the whole output, is drawn over each region before the items: a
  // clear there would only be drawn over.
  const RegionClear clear = isYCbCr(target_.bufferFormat) ? RegionClear::Skip : RegionClear::AsPass;
  for (const auto& drawnInto : {firstFieldTexture_, secondaryFieldTexture_, wholeFieldTexture_, progressiveRGBATexture_}) {
    if (drawnInto) buffer.limitPassesInto(drawnInto, regions, clear);
  }
  // The picture reaches its texture only where the regions sample it.
  for (const auto& texture : sampled) {
    buffer.limitFillsOf(texture, render::pictureTextureRegions(regions, target_.bufferFormat,
                                                               storedWidth(texture->pixelFormat(), texture->width()),
                                                               texture->height()));
  }
}

void GpuFrameRenderer::drawItemsAlone(CommandBuffer& buffer, const std::shared_ptr<Texture>& final,
                                      const std::vector<ScissorRect>& regions,
                                      const std::vector<std::shared_ptr<Texture>>& sampled) {
  for (const auto& target : itemsTargets_) {
    buffer.redirectPassesInto(target.drawnInto ? target.drawnInto : final, target.items);
    buffer.limitPassesInto(target.items, regions, RegionClear::Transparent);
  }
  // The picture, opaque over the whole output, covers whatever is drawn before it; it is composed under the rest.
  for (const auto& picture : sampled) buffer.leaveOutDrawsUnder(picture);
}

std::shared_ptr<pm::PixelBuffer> GpuFrameRenderer::renderFrame(std::int64_t frameNumber) {
  struct Made {
    std::mutex mutex;
    std::condition_variable condition;
    bool in = false;
    PictureRef picture;
  };
  const auto made = std::make_shared<Made>();
  renderFrameAsync(frameNumber, [made](PictureRef picture) {
    const std::lock_guard lock(made->mutex);
    made->picture = std::move(picture);
    made->in = true;
    made->condition.notify_all();
  });
  std::unique_lock lock(made->mutex);
  if (!platform::Clock::current().waitFor(lock, made->condition, kFrameTimeout, [&] { return made->in; })) {
    logFailure("the GPU did not finish the frame in time");
    return nullptr;
  }
  return made->picture;
}

void GpuFrameRenderer::renderFrameAsync(std::int64_t frameNumber, FrameMade made) {
  if (!commandQueue_) return made(nullptr);
  const auto final = finalTextures_[nextTextureIndex_];
  nextTextureIndex_ = (nextTextureIndex_ + 1) % finalTextures_.size();
  auto buffer = commandQueue_->commandBuffer();
  buffer->setLabel("Video output command buffer");
  std::string error;
  const double seconds =
      double(frameNumber) * double(target_.displayMode->frameDuration()) / double(target_.displayMode->timeScale());
  EncodedFrame frame;
  if (!encodeFrame(*buffer, final, seconds, &frame, &error)) {
    logFailure(error);
    return handOverAfterFramesAhead([] { return PictureRef(); }, std::move(made));
  }
  switch (frame.outcome) {
    case FrameOutcome::Picture:
      return handOverAfterFramesAhead([out = frame.picture] { return out; }, std::move(made));
    case FrameOutcome::Black: return handOverAfterFramesAhead([] { return PictureRef(); }, std::move(made));
    default: break;
  }
  PictureRef picture;
  if (!target_.pool || target_.pool->createPixelBuffer(&picture) != pm::kCVReturnSuccess || !picture) {
    foundation::CVNLogController::sharedLogController().logMessageWithLevel(
        0, true, "VideoMixer: Error: Failed to create pixelBuffer from pixelBuffer Pool");
    picture.reset();
  }
  // Drawn in regions: the rest of the frame is the picture they are drawn over.
  if (picture && frame.outcome != FrameOutcome::DrawnWhole && !render::copyPicture(*frame.picture, *picture)) {
    logFailure("the picture under the graphics could not be copied");
    picture.reset();
  }
  if (!picture) {
    // Nothing of the encoded buffer runs, not even the pictures' upload: items it was to draw are never read back.
    if (frame.outcome == FrameOutcome::ItemsComposed) keptItems_ = {};
    return handOverAfterFramesAhead([] { return PictureRef(); }, std::move(made));
  }
  std::vector<ScissorRect> composed;  // where the items read back go over the picture
  switch (frame.outcome) {
    case FrameOutcome::ItemsKept:
      // Once the frames ahead are handed over, the texels hold what the kept frame read back.
      return handOverAfterFramesAhead([this, picture, regions = std::move(frame.regions), from = frame.itemsFrom] {
        return withItemsOver(picture, regions, from);
      }, std::move(made));
    case FrameOutcome::ItemsComposed:
      for (const auto& target : itemsTargets_)
        buffer->readTextureRegionsIntoMemory(target.items, frame.regions, target.readInto);
      composed = std::move(frame.regions);
      break;
    case FrameOutcome::DrawnInRegions:
      buffer->readTextureRegionsIntoMemory(final, std::move(frame.regions), render::pictureMemory(picture));
      break;
    default: buffer->readTextureIntoMemory(final, render::pictureMemory(picture)); break;
  }
  buffer->addCompletedHandler([this, made = std::move(made), picture, composed = std::move(composed),
                               from = frame.itemsFrom](CommandBuffer& done) {
    {
      const std::lock_guard lock(inFlightMutex_);
      --framesInFlight_;
    }
    inFlightChanged_.notify_all();
    const bool completed = done.status() == CommandBuffer::Status::Completed;
    if (from != 0) {
      itemTexelsFrom_ = completed ? from : 0;
      if (!completed) itemTexelsLost_ = true;
    }
    if (!completed) {
      logFailure(done.error());
      made(nullptr);
    } else {
      // The items read back are composed before the next frame's are read into the same texels.
      made(composed.empty() ? picture : withItemsOver(picture, composed, from));
    }
    frameHandedOver();
  });
  {
    // As many frames on the GPU as final textures: the oldest is read back before its texture is drawn again.
    std::unique_lock lock(inFlightMutex_);
    if (!platform::Clock::current().waitFor(lock, inFlightChanged_, kFrameTimeout,
                                            [&] { return framesInFlight_ < finalTextures_.size(); }))
      logFailure("the GPU did not finish a frame in time");
    ++framesInFlight_;
    ++framesQueued_;
  }
  buffer->commit();
}

void GpuFrameRenderer::handOverAfterFramesAhead(std::function<PictureRef()> finish, FrameMade made) {
  // The frame waits for the frames ahead of it alone, never for other GPU
  // work (the warm-up): with none on the queue it is handed over at once,
  // else an empty buffer keeps it behind them.
  {
    std::unique_lock lock(inFlightMutex_);
    if (framesQueued_ == 0) {
      lock.unlock();
      return made(finish());
    }
    ++framesQueued_;
  }
  auto buffer = commandQueue_->commandBuffer();
  buffer->addCompletedHandler([this, finish = std::move(finish), made = std::move(made)](CommandBuffer&) {
    made(finish());
    frameHandedOver();
  });
  buffer->commit();
}

GpuFrameRenderer::PictureRef GpuFrameRenderer::withItemsOver(PictureRef picture, const std::vector<ScissorRect>& regions,
                                                             std::uint64_t from) {
  // The frame that drew them failed on the GPU: its read-back may not have run, or only in part.
  if (itemTexelsFrom_ != from) {
    logFailure("the graphics drawn for an earlier frame were lost");
    return nullptr;
  }
  if (!render::composeItemsOver(*itemTexels_, regions, *picture)) {
    logFailure("the graphics could not be composed over the picture");
    return nullptr;
  }
  return picture;
}

void GpuFrameRenderer::frameHandedOver() {
  const std::lock_guard lock(inFlightMutex_);
  --framesQueued_;
}

void GpuFrameRenderer::logFailure(const std::string& reason) {
  const std::lock_guard lock(failureLogMutex_);
  ++failuresSinceLog_;
  const auto now = platform::Clock::current().now();
  if (lastFailureLog_ != platform::Clock::TimePoint{} && now - lastFailureLog_ < kFailureLogInterval) return;
  foundation::CVNLogController::sharedLogController().logMessageWithLevel(
      0, false, "VideoMixer: Error: %llu frame(s) went out black: %s", static_cast<unsigned long long>(failuresSinceLog_),
      reason.c_str());
  lastFailureLog_ = now;
  failuresSinceLog_ = 0;
}

void GpuFrameRenderer::release() {
  // The queue's release runs what was committed, then ends its thread.
  commandQueue_.reset();
  finalPipeline_.reset();
  fieldRowsPipeline_.reset();
  firstFieldTexture_.reset();
  secondaryFieldTexture_.reset();
  wholeFieldTexture_.reset();
  progressiveRGBATexture_.reset();
  itemsTargets_.clear();
  itemTexels_.reset();
  keptItems_ = {};
  itemTexelsFrom_ = 0;
  itemTexelsLost_ = false;
  finalTextures_ = {};
}

}  // namespace engine::mixer
