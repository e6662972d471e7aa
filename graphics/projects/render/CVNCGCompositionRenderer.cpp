#include "graphics/projects/render/CVNCGCompositionRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/render/PictureMemory.h"
#include "graphics/items/media/CVNCGAVAssetItem.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/render/DrawnCoverage.h"
#include "media/audio/CVNAudioEngine.h"
#include "media/buffers/CVNCircularBuffer.h"
#include "media/preview/CVNAudioPreview.h"
#include "platform/media/PixelFormat.h"

namespace graphics::projects::render {

namespace {

std::atomic<bool> mixAudio{false};
std::atomic<bool> useAudioPreview{false};

template <typename List, typename Item>
void removeFrom(List& list, const Item& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

CVNCGCompositionRenderer::CVNCGCompositionRenderer(std::shared_ptr<platform::gpu::Device> device)
    : device_(std::move(device)),
      outputPixelFormat_(platform::media::kPixelFormat32BGRA),
      audioFormat_(defaultAudioStreamBasicDescription()) {
  engine::CVNMetalShaderManager::sharedShaderManager();
}

CVNCGCompositionRenderer::~CVNCGCompositionRenderer() { stop(); }

platform::media::AudioStreamBasicDescription CVNCGCompositionRenderer::defaultAudioStreamBasicDescription() {
  platform::media::AudioStreamBasicDescription format;
  format.sampleRate = 48000.0;
  format.formatID = platform::media::fourCC("lpcm");
  format.formatFlags = 12;  // signed integer, packed
  format.bytesPerPacket = 4;
  format.framesPerPacket = 1;
  format.bytesPerFrame = 4;
  format.channelsPerFrame = 2;
  format.bitsPerChannel = 16;
  return format;
}

void CVNCGCompositionRenderer::setShouldMixAudio(bool mix) { mixAudio = mix; }
bool CVNCGCompositionRenderer::shouldMixAudio() { return mixAudio.load(); }
void CVNCGCompositionRenderer::setShouldUseAudioPreview(bool use) { useAudioPreview = use; }
bool CVNCGCompositionRenderer::shouldUseAudioPreview() { return useAudioPreview.load(); }

void CVNCGCompositionRenderer::adopt(const ItemRef& item) const {
  // Built-ins are no user's items and run no presets.
  item->setIsUserItem(false);
  item->setAnimations({});
  item->renderer().setDevice(device_);
  item->renderer().setOutputPixelFormat(outputPixelFormat_);
}

void CVNCGCompositionRenderer::setMainSource(std::shared_ptr<items::ItemQueuePlayer> player) {
  std::lock_guard guard(mainSourceMutex_);
  mainQueuePlayer_ = std::move(player);
}

std::shared_ptr<items::ItemQueuePlayer> CVNCGCompositionRenderer::mainQueuePlayer() const {
  std::lock_guard guard(mainSourceMutex_);
  return mainQueuePlayer_;
}

template <typename Operation>
void CVNCGCompositionRenderer::forEachAssetItemToDraw(Operation operation) {
  // Data sources answer under the rendering lock only.
  std::lock_guard guard(renderingLock_);
  if (!dataSource_) return;
  // The list keeps its memory from call to call; a call made from inside an
  // item's operation finds it taken and makes one of its own.
  std::vector<ItemRef> candidates = std::move(assetCandidates_);
  candidates.clear();
  dataSource_->appendItemsToDraw(candidates);
  for (const auto& item : candidates) {
    if (auto* asset = item->playedAsset()) operation(*asset);
  }
  candidates.clear();
  assetCandidates_ = std::move(candidates);
}

void CVNCGCompositionRenderer::setIsPaused(bool paused) {
  isPaused_ = paused;
  if (paused) {
    pausePlayback();
  } else {
    resumePlayback();
  }
}

void CVNCGCompositionRenderer::resumePlayback() {
  forEachAssetItemToDraw([](items::CVNCGAVAssetItem& item) { item.resumePlayback(); });
}

void CVNCGCompositionRenderer::pausePlayback() {
  forEachAssetItemToDraw([](items::CVNCGAVAssetItem& item) { item.pausePlayback(); });
}

void CVNCGCompositionRenderer::stopPlayback() {
  forEachAssetItemToDraw([](items::CVNCGAVAssetItem& item) { item.stopPlayback(); });
}

void CVNCGCompositionRenderer::renderAtTime(double time, std::int32_t field, const engine::CVNGraphicContext& context,
                                            items::ItemCommandBuffer& buffer,
                                            platform::gpu::RenderPassDescriptor& pass) {
  const bool active = isRenderingOnOutput_ == !context.isScreenPreview();
  forEachAssetItemToDraw([&](items::CVNCGAVAssetItem& item) { item.prepareForField(active, field); });
  if (active) updateCurrentTimeForTime(time);
  renderInGraphicContext(context, buffer, pass);
  nameDrawingOverMain(field);
  if (dataSource_) dataSource_->compositionRendererDidRenderField(*this, field);
}

void CVNCGCompositionRenderer::updateCurrentTimeForTime(double time) {
  if (!isPaused_) setCurrentTime(time - timeStamp_ + currentTime_, false);
  timeStamp_ = time;
}

void CVNCGCompositionRenderer::setCurrentTime(double time, bool scrubInMovies) {
  if (!(time == currentTime_)) currentTime_ = time;
  if (!dataSource_) return;
  for (const auto& project : dataSource_->projectsToRender()) project->updateCurrentTimeForTime(time, scrubInMovies);
}

void CVNCGCompositionRenderer::gotoStart() {
  setIsPaused(true);
  setCurrentTime(0, true);
}

void CVNCGCompositionRenderer::showAllItems() {
  setIsPaused(true);
  setCurrentTime(-1, false);
}

void CVNCGCompositionRenderer::renderInGraphicContext(const engine::CVNGraphicContext& context,
                                                      items::ItemCommandBuffer& buffer,
                                                      platform::gpu::RenderPassDescriptor& pass) {
  // The lists keep their memory from frame to frame (and no item past it).
  std::lock_guard guard(renderingLock_);
  drawList_.clear();
  appendBackGroundItems(context, drawList_);
  std::vector<ItemRef> selected;
  if (dataSource_) dataSource_->appendItemsToDraw(drawList_);
  appendForegroundItems(context, drawList_);
  prepareList_.assign(drawList_.begin(), drawList_.end());
  if (dataSource_) {
    selected = dataSource_->selectedItemsToDraw();
    const auto toPrepare = dataSource_->itemsToPrepare();
    prepareList_.insert(prepareList_.end(), toPrepare.begin(), toPrepare.end());
  }

  for (const auto& item : prepareList_) {
    item->renderer().setDevice(device_);
    const double time = currentTime_ >= 0 ? (item->project() ? item->project()->currentTime() : 0.0) : currentTime_;
    item->prepareForTime(time);
  }

  auto& attachment = pass.colorAttachments[0];
  attachment.loadAction = platform::gpu::LoadAction::Clear;
  attachment.clearColor = context.clearColor();

  bool drewSomething = false;
  // What is drawn over the main player's picture is drawn only where it lands, over a copy of the picture.
  bool mainDrew = false, drewOverMain = false;
  DrawnCoverage coverage(buffer, attachment.texture, fieldTrace_);
  for (const auto& item : drawList_) {
    if (item->isHidden() || isDrawnAfterSelections(item)) continue;
    const std::size_t drawsBefore = coverage.draws();
    item->render(&context, coverage, pass);
    // An item drawn by items of its own (a text by its words) does not flag their draws as its own.
    const bool drew = item->didPerformLastDrawRequest() || coverage.draws() != drawsBefore;
    if (!drewSomething) drewSomething = drew;
    if (item == queuePlayerItem_) {
      mainDrew = drew;
      coverage.watch();
    } else if (mainDrew && drew) {
      drewOverMain = true;
    }
  }
  if (context.shouldRenderSelections()) {
    drewSomething = renderSelections(context, coverage, pass, selected, drewSomething);
    if (!selected.empty()) {
      drewOverMain = true;
      coverage.forget();
    }
  }
  fieldOverlay_ = {};
  fieldOverlay_.nothingDrawn = !drewSomething;
  if (drewSomething && mainDrew) {
    fieldOverlay_.clipTexture = mainTextureAloneOnOutput();
    if (fieldOverlay_.clipTexture) fieldOverlay_.clipAlone = engine::render::sourcePicture(*fieldOverlay_.clipTexture);
    if (!fieldOverlay_.clipAlone) fieldOverlay_.clipTexture.reset();
    fieldOverlay_.covered = drewOverMain ? coverage.covered() : std::vector<platform::gpu::ScissorRect>{};
  }
  // The pass must still run so that the target is cleared.
  if (!drewSomething && clearItem_) clearItem_->render(&context, buffer, pass);
  drawList_.clear();
  prepareList_.clear();
  renderPreview();
}

void CVNCGCompositionRenderer::appendBackGroundItems(const engine::CVNGraphicContext& context,
                                                     std::vector<ItemRef>& list) const {
  for (const auto& item : backgroundItems_) {
    if (item == tiledBackgroundItem_ && item && !context.shouldRenderTiledBackground()) continue;
    list.push_back(item);
  }
}

void CVNCGCompositionRenderer::appendForegroundItems(const engine::CVNGraphicContext& context,
                                                     std::vector<ItemRef>& list) const {
  const bool areasShown = context.shouldRenderTitleAndSafeArea();
  const bool selectionsShown = context.shouldRenderSelections();
  for (const auto& item : foregroundItems_) {
    const bool isArea = item && (item == safeAreaItem_ || item == titleAreaItem_);
    if ((isArea && !areasShown) || (!selectionsShown && isSelectionOverlay(item))) continue;
    list.push_back(item);
  }
}

std::vector<CVNCGCompositionRenderer::ItemRef> CVNCGCompositionRenderer::backGroundItemsForContext(
    const engine::CVNGraphicContext& context) const {
  std::vector<ItemRef> list;
  appendBackGroundItems(context, list);
  return list;
}

std::vector<CVNCGCompositionRenderer::ItemRef> CVNCGCompositionRenderer::foregroundItemsForContext(
    const engine::CVNGraphicContext& context) const {
  std::vector<ItemRef> list;
  appendForegroundItems(context, list);
  return list;
}

void CVNCGCompositionRenderer::addBackgroundItem(const ItemRef& item) {
  if (std::find(backgroundItems_.begin(), backgroundItems_.end(), item) == backgroundItems_.end())
    backgroundItems_.push_back(item);
}
void CVNCGCompositionRenderer::removeBackgroundItem(const ItemRef& item) { removeFrom(backgroundItems_, item); }
void CVNCGCompositionRenderer::addForegroundItem(const ItemRef& item) {
  if (std::find(foregroundItems_.begin(), foregroundItems_.end(), item) == foregroundItems_.end())
    foregroundItems_.push_back(item);
}
void CVNCGCompositionRenderer::removeForegroundItem(const ItemRef& item) { removeFrom(foregroundItems_, item); }

platform::media::SampleBufferRef CVNCGCompositionRenderer::nextClosedCaptionSampleBuffer(
    platform::media::SampleBufferRef mainPlayers) {
  std::lock_guard guard(renderingLock_);
  const auto project = dataSource_ ? dataSource_->closedCaptionProject() : nullptr;
  if (!project) return mainPlayers;
  // The project's caption item gives the captions, or none: never the main player's.
  std::shared_ptr<items::ItemQueuePlayer> player;
  if (const auto item = project->closedCaptionItem()) player = item->queuePlayer();
  return player ? player->nextClosedCaptionSampleBuffer() : nullptr;
}

platform::media::SampleBufferRef CVNCGCompositionRenderer::nextTimecodeSampleBuffer() {
  const auto player = mainQueuePlayer();
  return player ? player->nextTimecodeSampleBuffer() : nullptr;
}

}  // namespace graphics::projects::render
