#include "engine/mixer/GpuFrameRenderer.h"

#include <algorithm>
#include <condition_variable>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/render/GpuQuad.h"
#include "engine/render/FieldRows.h"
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
    const auto addItemsTarget = [&](const char* label, DrawingRows rows) {
      ItemsTarget items{nullptr, itemTexels_->memoryFor(rows)};
      if (!make(format, width, label, &items.items, rows)) return false;
      itemsTargets_.push_back(std::move(items));
      return true;
    };
    const bool made = interlaced ? addItemsTarget("First Field Items", firstFieldTexture_->drawingRows()) &&
                                       addItemsTarget("Secondary Field Items", secondaryFieldTexture_->drawingRows())
                                 : addItemsTarget("Items", DrawingRows::All);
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
  // A transition's frames are the first to sample the clips' pictures, two
  // for each frame on the GPU: their textures' storage is made now, for
  // pictures of the output's own format and size, rather than in the
  // transition's first frames, where a software rasteriser zeroing it cost
  // them their slots.
  const auto width = std::size_t(target_.displayMode->width()), height = std::size_t(target_.displayMode->height());
  const PixelFormat picture = render::planeTextureFormat(target_.bufferFormat, 0, 1);
  if (picture != PixelFormat::Invalid)
    device_->textureCache().keepReady(picture, render::planeTextureWidth(picture, width), height,
                                      2 * finalTextures_.size(), *buffer);
  buffer->commit();
}

bool GpuFrameRenderer::encodeFrame(CommandBuffer& buffer, const std::shared_ptr<Texture>& final, double seconds,
                                   EncodedFrame* frame, std::string* error) {
  // A frame the GPU failed may have left part of its items in the texels.
  if (itemTexelsLost_.exchange(false)) keptItems_ = {};
  // The compositor and the graphic context keep still while a frame is encoded.
  compositor_->lockRendering();
  const bool drawnWhole = firstFieldTexture_ && compositor_->drawingMayReadItsTarget();
  const auto fieldAt = [&](double time, std::int32_t field, const std::shared_ptr<Texture>& into) {
    const std::size_t index = frame->fields.size();
    // The field's clip, stepped once, its pictures uploaded in this buffer ahead of the field's drawing.
    const ClipLayers clip = clips_ ? clips_->nextClipLayers(field, &buffer) : ClipLayers{};
    const auto overlay = compositor_->describeField(time, field, clip, graphicContext_);
    const DrawingRows rows = into == final || into == progressiveRGBATexture_ ? DrawingRows::All : into->drawingRows();
    frame->fields.push_back(planField(overlay, index, rows, drawnWhole));
    return encodeField(buffer, frame->fields.back(), index, into, drawnWhole, frame, error);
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
  frame->outcome = outcomeOf(frame->fields, !frame->itemsDrawn.empty());
  // Items are kept only from frame to frame of items composed: a frame drawn whole may be what changed them.
  if (frame->outcome == FrameOutcome::DrawnWhole) keptItems_ = {};
  if (frame->outcome == FrameOutcome::DrawnWhole && finalPipeline_) encodeFinalPass(buffer, final);
  return true;
}

GpuFrameRenderer::PlannedField GpuFrameRenderer::planField(const OutputCompositor::FieldOverlay& overlay,
                                                           std::size_t index, DrawingRows rows, bool drawnWhole) const {
  PlannedField field;
  field.rows = rows;
  // Black of a Y'CbCr output has no alpha to differ by: an RGB output's clear keeps its context's.
  if (overlay.nothingDrawn && isYCbCr(target_.bufferFormat)) {
    field.kind = FieldKind::Black;
    return field;
  }
  const auto covered = overlay.covered();
  if (!overlay.clipAlone || !covered) return field;
  const auto width = std::size_t(target_.displayMode->width()), height = std::size_t(target_.displayMode->height());
  Regions regions = render::outputRegions(*covered, target_.bufferFormat, width, height);
  if (regions.empty()) {
    field.kind = FieldKind::Picture;
    field.picture = overlay.clipAlone;
    return field;
  }
  // A field drawn whole is copied into its rows by a pass of its own, which items alone would not survive.
  if (index >= itemsTargets_.size() || drawnWhole) return field;
  field.kind = FieldKind::Items;
  field.picture = overlay.clipAlone;
  field.regions = std::move(regions);
  field.drawingsOver = *overlay.drawingsOver;
  return field;
}

GpuFrameRenderer::Regions GpuFrameRenderer::regionsToDraw(const PlannedField& field, std::size_t index) const {
  const KeptItems& kept = keptItems_[index];
  if (kept.frame == 0) return field.regions;
  // Item by item in drawing order: where one differs (in either place), every item there is drawn again.
  std::vector<ScissorRect> changed;
  const auto& before = kept.drawingsOver;
  const auto& now = field.drawingsOver;
  for (std::size_t at = 0; at < std::max(before.size(), now.size()); ++at) {
    const bool both = at < before.size() && at < now.size();
    if (both && now[at].stamp != 0 && now[at] == before[at]) continue;
    for (const auto* drawings : {&before, &now}) {
      if (at < drawings->size()) changed.insert(changed.end(), (*drawings)[at].covered.begin(), (*drawings)[at].covered.end());
    }
  }
  const auto width = std::size_t(target_.displayMode->width()), height = std::size_t(target_.displayMode->height());
  Regions toDraw = render::outputRegions(std::move(changed), target_.bufferFormat, width, height);
  // Where nothing is drawn now needs no clearing: its texels are not composed.
  std::erase_if(toDraw, [&](const ScissorRect& region) {
    return std::none_of(field.regions.begin(), field.regions.end(), [&](const ScissorRect& other) {
      return region.x < other.x + other.width && other.x < region.x + region.width &&
             region.y < other.y + other.height && other.y < region.y + region.height;
    });
  });
  // Texels outside the regions kept were never cleared: each region must lie within one kept or drawn now, else
  // all are drawn.
  const auto within = [](const ScissorRect& region, const Regions& in) {
    return std::any_of(in.begin(), in.end(), [&](const ScissorRect& outer) {
      return region.x >= outer.x && region.y >= outer.y && region.x + region.width <= outer.x + outer.width &&
             region.y + region.height <= outer.y + outer.height;
    });
  };
  const bool held = std::all_of(field.regions.begin(), field.regions.end(), [&](const ScissorRect& region) {
    return within(region, kept.regions) || within(region, toDraw);
  });
  return held ? toDraw : field.regions;
}

bool GpuFrameRenderer::encodeField(CommandBuffer& buffer, PlannedField& field, std::size_t index,
                                   const std::shared_ptr<Texture>& into, bool drawnWhole, EncodedFrame* frame,
                                   std::string* error) {
  RenderPassDescriptor pass;
  pass.colorAttachments[0].storeAction = StoreAction::Store;
  switch (field.kind) {
    case FieldKind::Black:
    case FieldKind::Picture: return true;
    case FieldKind::Items: {
      KeptItems& kept = keptItems_[index];
      Regions toDraw = regionsToDraw(field, index);
      // The texels already hold the same items in the same regions.
      if (toDraw.empty()) {
        field.itemsFrom = kept.frame;
        return true;
      }
      pass.colorAttachments[0].texture = itemsTargets_[index].items;
      pass.regions = toDraw;
      pass.regionClear = RegionClear::Transparent;
      if (!compositor_->drawField(graphicContext_, buffer, pass, true, error)) return false;
      buffer.readTextureRegionsIntoMemory(itemsTargets_[index].items, std::move(toDraw), itemsTargets_[index].readInto);
      field.itemsFrom = ++composedFrames_;
      kept = {field.drawingsOver, field.regions, field.itemsFrom};
      frame->itemsDrawn.push_back(index);
      return true;
    }
    case FieldKind::Whole:
      pass.colorAttachments[0].texture = drawnWhole ? wholeFieldTexture_ : into;
      if (!compositor_->drawField(graphicContext_, buffer, pass, false, error)) return false;
      if (drawnWhole) copyFieldRows(buffer, into);
      return true;
  }
  return true;
}

GpuFrameRenderer::FrameOutcome GpuFrameRenderer::outcomeOf(const std::vector<PlannedField>& fields, bool itemsDrawn) {
  const auto all = [&](FieldKind kind) {
    return std::all_of(fields.begin(), fields.end(), [&](const PlannedField& field) { return field.kind == kind; });
  };
  if (std::any_of(fields.begin(), fields.end(), [](const PlannedField& field) { return field.kind == FieldKind::Whole; }))
    return FrameOutcome::DrawnWhole;
  if (all(FieldKind::Black)) return FrameOutcome::Black;
  const bool onePicture = std::all_of(fields.begin(), fields.end(), [&](const PlannedField& field) {
    return field.picture && field.picture == fields.front().picture;
  });
  if (all(FieldKind::Picture) && onePicture && !itemsDrawn) return FrameOutcome::Picture;
  return FrameOutcome::Composed;
}

void GpuFrameRenderer::encodeFinalPass(CommandBuffer& buffer, const std::shared_ptr<Texture>& final) {
  RenderPassDescriptor pass;
  // The quad covers the whole final texture, blending off: a clear first
  // would only be written over, at the cost of a pass on a software rasteriser.
  pass.colorAttachments[0] = {final, LoadAction::DontCare, StoreAction::Store, {}};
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
      return handOverAfterFramesAhead([out = frame.fields.front().picture] { return out; }, std::move(made));
    case FrameOutcome::Black: return handOverAfterFramesAhead([] { return PictureRef(); }, std::move(made));
    default: break;
  }
  PictureRef picture;
  if (!target_.pool || target_.pool->createPixelBuffer(&picture) != pm::kCVReturnSuccess || !picture) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, true, "VideoMixer: Error: Failed to create pixelBuffer from pixelBuffer Pool");
    picture.reset();
  }
  // A composed frame is its fields' pictures, written now; one drawn whole takes them once read back.
  if (picture && frame.outcome == FrameOutcome::Composed && !writeUndrawnFields(*picture, frame.fields)) {
    logFailure("the picture under the graphics could not be copied");
    picture.reset();
  }
  if (!picture) {
    // Nothing of the encoded buffer runs, not even the pictures' upload: items it was to draw are never read back.
    if (!frame.itemsDrawn.empty()) keptItems_ = {};
    return handOverAfterFramesAhead([] { return PictureRef(); }, std::move(made));
  }
  if (frame.outcome == FrameOutcome::Composed && frame.itemsDrawn.empty()) {
    // Once the frames ahead are handed over, the texels hold what the kept frames read back.
    return handOverAfterFramesAhead([this, picture, fields = std::move(frame.fields)] {
      return withItemsOver(picture, fields);
    }, std::move(made));
  }
  const bool drawnWhole = frame.outcome == FrameOutcome::DrawnWhole;
  if (drawnWhole) buffer->readTextureIntoMemory(final, render::pictureMemory(picture));
  buffer->addCompletedHandler([this, made = std::move(made), picture, drawnWhole, fields = std::move(frame.fields),
                               itemsDrawn = std::move(frame.itemsDrawn)](CommandBuffer& done) {
    {
      const std::lock_guard lock(inFlightMutex_);
      --framesInFlight_;
    }
    inFlightChanged_.notify_all();
    const bool completed = done.status() == CommandBuffer::Status::Completed;
    for (const std::size_t index : itemsDrawn) itemTexelsFrom_[index] = completed ? fields[index].itemsFrom : 0;
    if (!completed && !itemsDrawn.empty()) itemTexelsLost_ = true;
    if (!completed) {
      logFailure(done.error());
      made(nullptr);
    } else if (drawnWhole && !writeUndrawnFields(*picture, fields)) {
      logFailure("the picture under the graphics could not be copied");
      made(nullptr);
    } else {
      // The items read back are composed before the next frame's are read into the same texels.
      made(withItemsOver(picture, fields));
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

bool GpuFrameRenderer::writeUndrawnFields(pm::PixelBuffer& picture, const std::vector<PlannedField>& fields) {
  for (const PlannedField& field : fields) {
    if (field.kind != FieldKind::Whole && !render::writeFieldRows(field.picture.get(), picture, field.rows))
      return false;
  }
  return true;
}

GpuFrameRenderer::PictureRef GpuFrameRenderer::withItemsOver(PictureRef picture, const std::vector<PlannedField>& fields) {
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const PlannedField& field = fields[index];
    if (field.kind != FieldKind::Items) continue;
    // The frame that drew them failed on the GPU: its read-back may not have run, or only in part.
    if (itemTexelsFrom_[index] != field.itemsFrom) {
      logFailure("the graphics drawn for an earlier frame were lost");
      return nullptr;
    }
    if (!render::composeItemsOver(*itemTexels_, field.regions, field.rows, *picture)) {
      logFailure("the graphics could not be composed over the picture");
      return nullptr;
    }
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
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      0, false, "VideoMixer: Error: %llu frame(s) went out black: %s",
      static_cast<unsigned long long>(failuresSinceLog_), reason.c_str());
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
  for (auto& from : itemTexelsFrom_) from = 0;
  itemTexelsLost_ = false;
  finalTextures_ = {};
}

}  // namespace engine::mixer
