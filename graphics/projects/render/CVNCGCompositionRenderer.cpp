/*
 * Turns the items a data source puts on air, with the built-in ones around them, into one drawn
 * field. describeAt readies the assets, moves the clock and has prepareItems fill drawList_ and
 * selectedList_; describeItems reads those lists to report what lies over the main clip, and
 * drawItems draws from them and empties them. Drawing therefore needs a preparation before it,
 * with renderingLock_ held across both. The lock is recursive, so the steps take it again while a
 * caller holds it. The main player has a mutex of its own.
 */
#include "graphics/projects/render/CVNCGCompositionRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "graphics/items/media/CVNCGAVAssetItem.h"
#include "graphics/items/render/ItemRenderer.h"
#include "media/audio/CVNAudioEngine.h"
#include "media/buffers/CVNCircularBuffer.h"
#include "media/preview/CVNAudioPreview.h"
#include "platform/media/PixelFormat.h"

namespace graphics::projects::render {

namespace {

// Shared by every renderer in the process and reached through static calls that take no rendering
// lock, hence atomic.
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
  // The returned manager is not kept: the call counts only for its effect, which comes at
  // construction and not in the middle of a frame.
  engine::CVNMetalShaderManager::sharedShaderManager();
}

// stop() runs here, while all the members still exist, and not after they have begun to go.
CVNCGCompositionRenderer::~CVNCGCompositionRenderer() { stop(); }

platform::media::AudioStreamBasicDescription CVNCGCompositionRenderer::defaultAudioStreamBasicDescription() {
  platform::media::AudioStreamBasicDescription format;
  format.sampleRate = 48000.0;
  format.formatID = platform::media::fourCC("lpcm");
  format.formatFlags = 12;  // signed integer, packed
  // Two channels of 16 bits make 4 bytes a frame, and a packet is one frame, so both sizes are 4.
  // One second is 48000 * 4 = 192000 bytes. Change the channels or the bits and these sizes must
  // follow.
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
  // prepareItems sets the device again at each preparation, but not the pixel format.
  item->renderer().setDevice(device_);
  item->renderer().setOutputPixelFormat(outputPixelFormat_);
}

// With a separate mutex, changing the player does not wait for a field that is being drawn.
void CVNCGCompositionRenderer::setMainSource(std::shared_ptr<items::ItemQueuePlayer> player) {
  std::lock_guard guard(mainSourceMutex_);
  mainQueuePlayer_ = std::move(player);
}

// Returns a shared reference, so the caller's player stays alive even if setMainSource replaces it
// straight after.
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
    // Items with no played asset are passed over. The list holds a reference to each item while
    // the operation runs on its asset.
    if (auto* asset = item->playedAsset()) operation(*asset);
  }
  candidates.clear();
  assetCandidates_ = std::move(candidates);
}

void CVNCGCompositionRenderer::setIsPaused(bool paused) {
  // Set before the items are told. Nothing checks for a change, so setting the same state again
  // forwards the call again.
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

// Leaves isPaused_ alone: the clock goes on unless it is paused as well.
void CVNCGCompositionRenderer::stopPlayback() {
  forEachAssetItemToDraw([](items::CVNCGAVAssetItem& item) { item.stopPlayback(); });
}

void CVNCGCompositionRenderer::renderAtTime(double time, std::int32_t field, const engine::CVNGraphicContext& context,
                                            items::ItemCommandBuffer& buffer,
                                            platform::gpu::RenderPassDescriptor& pass) {
  // Held over both steps, because the lists describeAt leaves behind must be the ones drawItems
  // draws.
  std::lock_guard guard(renderingLock_);
  describeAt(time, field, context);
  drawItems(context, buffer, pass, false);
}

CVNCGCompositionRenderer::FieldOverlay CVNCGCompositionRenderer::describeAt(double time, std::int32_t field,
                                                                          const engine::CVNGraphicContext& context) {
  // True for an output renderer in a context that is no screen preview, and for one off the output
  // in a screen preview. With isRenderingOnOutput_ true and a preview context, true == false gives
  // false: the field is still described and drawn, but the clock does not move, so a second view
  // cannot advance it twice.
  const bool active = isRenderingOnOutput_ == !context.isScreenPreview();
  // Assets learn of the field before prepareItems calls prepareForTime on the items.
  forEachAssetItemToDraw([&](items::CVNCGAVAssetItem& item) { item.prepareForField(active, field); });
  if (active) updateCurrentTimeForTime(time);
  std::lock_guard guard(renderingLock_);
  prepareItems(context);
  // Told before the field is described: what it changes is then drawn as described.
  if (dataSource_) dataSource_->compositionRendererDidRenderField(*this, field);
  return describeItems(context, field);
}

// Adds the time passed since the last call: with timeStamp_ 10.00, time 10.04 and currentTime_
// 3.00, the clock goes to 3.04. While paused only timeStamp_ moves, so resuming does not jump over
// the length of the pause.
void CVNCGCompositionRenderer::updateCurrentTimeForTime(double time) {
  if (!isPaused_) setCurrentTime(time - timeStamp_ + currentTime_, false);
  timeStamp_ = time;
}

// The projects are told even when the time is unchanged, so a repeated scrub still reaches them.
// Without a data source only the renderer's own clock moves.
void CVNCGCompositionRenderer::setCurrentTime(double time, bool scrubInMovies) {
  if (!(time == currentTime_)) currentTime_ = time;
  if (!dataSource_) return;
  for (const auto& project : dataSource_->projectsToRender()) project->updateCurrentTimeForTime(time, scrubInMovies);
}

void CVNCGCompositionRenderer::gotoStart() {
  // Paused first, or the next field would add its elapsed time and leave the start.
  setIsPaused(true);
  setCurrentTime(0, true);
}

void CVNCGCompositionRenderer::showAllItems() {
  setIsPaused(true);
  // A negative clock is handed to the items as it is by prepareItems. It holds only while paused:
  // running, a step of 0.04 would make it -0.96 and soon positive.
  setCurrentTime(-1, false);
}

// Draws again at the clock as it stands: no time is added, and neither the assets nor the data
// source hear of a field.
void CVNCGCompositionRenderer::renderInGraphicContext(const engine::CVNGraphicContext& context,
                                                      items::ItemCommandBuffer& buffer,
                                                      platform::gpu::RenderPassDescriptor& pass) {
  std::lock_guard guard(renderingLock_);
  prepareItems(context);
  drawItems(context, buffer, pass, false);
}

void CVNCGCompositionRenderer::prepareItems(const engine::CVNGraphicContext& context) {
  // The lists keep their memory from frame to frame (and no item past it).
  drawList_.clear();
  // The order here is the drawing order: background, then the data source's items, then the
  // foreground on top.
  appendBackGroundItems(context, drawList_);
  if (dataSource_) dataSource_->appendItemsToDraw(drawList_);
  appendForegroundItems(context, drawList_);
  prepareList_.assign(drawList_.begin(), drawList_.end());
  selectedList_.clear();
  if (dataSource_) {
    selectedList_ = dataSource_->selectedItemsToDraw();
    const auto toPrepare = dataSource_->itemsToPrepare();
    // These are prepared but not drawn. Duplicates are not removed, so an item in both lists is
    // prepared twice.
    prepareList_.insert(prepareList_.end(), toPrepare.begin(), toPrepare.end());
  }
  for (const auto& item : prepareList_) {
    item->renderer().setDevice(device_);
    // With the clock at 5, an item whose project stands at 2 gets 2 and an item without a project
    // gets 0. With the clock at -1 both get -1.
    const double time = currentTime_ >= 0 ? (item->project() ? item->project()->currentTime() : 0.0) : currentTime_;
    item->prepareForTime(time);
  }
  prepareList_.clear();
}

CVNCGCompositionRenderer::FieldOverlay CVNCGCompositionRenderer::describeItems(const engine::CVNGraphicContext& context, std::int32_t field) {
  // What lies under the clip, the clip, then each item over it apart: an item
  // whose drawing stays is not drawn again while another changes beside it.
  items::ItemDrawingDescription under(&context);
  std::vector<items::ItemDrawingDescription> over;
  bool mainDraws = false, overMain = false;
  for (const auto& item : drawList_) {
    // The same test as in drawItems, so that the description and the drawing cover the same items.
    if (item->isHidden() || isDrawnAfterSelections(item)) continue;
    if (overMain) {
      item->describe(over.emplace_back(&context));
      // An item that draws nothing takes no place in the list, so over.empty() really means that
      // nothing lies over the clip.
      if (over.back().draws() == 0) over.pop_back();
      continue;
    }
    const std::size_t drawsBefore = under.draws();
    item->describe(under);
    if (item == queuePlayerItem_) {
      // False when the clip item added no draw of its own, for instance with no picture to show.
      mainDraws = under.draws() != drawsBefore;
      overMain = true;
    }
  }
  if (context.shouldRenderSelections()) {
    // An editor's outlines and handles are not described.
    auto& selections = over.emplace_back(&context);
    if (!selectedList_.empty()) selections.notKnown();
    for (const auto& overlay : {currentSelectionItem_, draggingSelectionItem_})
      if (overlay) overlay->describe(selections);
    if (selections.draws() == 0) over.pop_back();
  }
  FieldOverlay described;
  described.nothingDrawn = under.draws() == 0 && over.empty();
  // With no clip drawn there is nothing to lie over, so only nothingDrawn is filled in.
  if (!mainDraws) return described;
  described.clipAlone = mainPictureAloneOnOutput();
  // Each item's drawing keeps its number while what its draws take stays the same, compared with the item at the
  // same place in the same field's before (the other field's lies on other rows); one that moves on by itself is
  // never the same.
  auto& last = drawingsOverMain_[std::size_t(std::clamp(field, 0, 2))];
  // New places start with number 0, which means nothing recorded yet. When an item appears or
  // goes, those after it shift and are compared with another item's record, which at worst gives
  // them new numbers.
  last.resize(over.size());
  described.drawingsOver.emplace();
  for (std::size_t at = 0; at < over.size(); ++at) {
    auto covered = over[at].covered();
    // One drawing of unknown extent voids the whole list, since the others alone would not tell
    // what covers the clip.
    if (!covered) {
      described.drawingsOver.reset();
      return described;
    }
    auto& record = over[at].record();
    std::uint64_t stamp = 0;
    if (!record.changes) {
      // A record first seen may get 7; the same record next time keeps 7, and a different one gets
      // 8. The counter is shared by all fields and places and starts at 1, so a number is not
      // given to two drawings, and 0 stays free for those that change by themselves.
      if (last[at].number == 0 || !(last[at].record == record)) {
        std::swap(last[at].record, record);
        last[at].number = ++lastDrawingNumber_;
      }
      stamp = last[at].number;
    }
    described.drawingsOver->push_back({std::move(*covered), stamp});
  }
  return described;
}

void CVNCGCompositionRenderer::drawItems(const engine::CVNGraphicContext& context, items::ItemCommandBuffer& buffer,
                                         platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut) {
  auto& attachment = pass.colorAttachments[0];
  attachment.loadAction = platform::gpu::LoadAction::Clear;
  attachment.clearColor = context.clearColor();
  bool leftOut = clipLeftOut;
  for (const auto& item : drawList_) {
    // Skips up to and including the clip item: of background, clip, title and logo, only title and
    // logo are drawn. If the clip item is not in the list, no item is.
    if (leftOut) {
      leftOut = item != queuePlayerItem_;
      continue;
    }
    if (item->isHidden() || isDrawnAfterSelections(item)) continue;
    item->render(&context, buffer, pass);
  }
  if (context.shouldRenderSelections()) renderSelections(context, buffer, pass, selectedList_);
  // Every draw loads what the pass holds after it: a pass still clearing has drawn nothing, and must still run.
  if (attachment.loadAction != platform::gpu::LoadAction::Load && clearItem_)
    clearItem_->render(&context, buffer, pass);
  // Emptied so that the items are not kept alive between fields; another drawing needs
  // prepareItems first.
  drawList_.clear();
  selectedList_.clear();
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

// Adding an item twice does nothing and keeps its first place. A new one goes last and is drawn
// over the earlier ones; to bring an item to the top, remove it and add it again.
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

// Without a data source or caption project the given buffer goes back untouched. With one, the
// caption item's player supplies the next buffer, and a missing item or player gives null.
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

}  // namespace graphics::projects::render
