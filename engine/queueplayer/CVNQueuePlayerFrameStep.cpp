// The per-frame step: item choice, status, read-ahead and the picture.

#include <algorithm>
#include <array>
#include <limits>

#include "engine/CVNEngineBase.h"
#include "engine/queueplayer/CVNQueuePlayer.h"
#include "engine/queueplayer/MediaItemCast.h"

namespace engine::queueplayer {

using detail::asMedia;

namespace {

double secondsPlayed(const CVNQueuePlayer::ItemRef& item) { return item->secondsPlayed(); }

// Length of the head of the item that overlaps the item before it, in seconds from its in point; 0
// when it has no such mix.
double previousMixPoint(const CVNQueuePlayer::ItemRef& item) {
  return item->hasPreviousItemMixPoint() ? item->previousItemMixPointFromInPoint() : 0.0;
}

bool isHold(const CVNQueuePlayer::ItemRef& item) { return item->endBehaviour() == kClipEndBehaviourHold; }

// An item that holds is not done when it finishes, so it stays the candidate and keeps its last
// picture on air. Being canceled overrides the hold.
bool isDone(const CVNQueuePlayer::ItemRef& item) { return item->isCanceled() || (item->isFinished() && !isHold(item)); }

// Accepts null, so callers can pass the result of pictureItem() directly.
bool hasPicture(const CVNQueuePlayer::ItemRef& item) { return item && !item->currentPixelBufferIsMissing(); }

// A live input may go on air before its first picture once its session runs.
bool isReadyOrLiveAndStarted(const CVNQueuePlayer::ItemRef& item) {
  if (item->isReadyForPlayback()) return true;
  if (!item->isZiraInput()) return false;
  const auto media = asMedia(item);
  return media && media->decompressionSession() && media->decompressionSession()->status() >= 2;
}

}  // namespace

// Readiness is tested first, so the data source is asked only about items that could start now.
// Whether the start is a cue comes from the requested status, not the actual one, because the
// actual status lags until an item is on air. Without a data source nothing is held back.
bool CVNQueuePlayer::mayGoOnAir(const ItemRef& item) const {
  if (!isReadyOrLiveAndStarted(item)) return false;
  const auto dataSource = dataSource_.call();
  const bool cued =
      requestedPlaybackStatus_ == kQueuePlayerPaused || requestedPlaybackStatus_ == kQueuePlayerHoldingFirstFrame;
  return !dataSource || dataSource->queuePlayerItemMayGoOnAir(*this, *item, cued);
}

// The candidate must not be null. Its own readiness is checked before anything else, even for the
// item already on air. After that the current item passes at once, so the data source cannot hold
// back something that has already started.
CVNQueuePlayer::ItemRef CVNQueuePlayer::itemKeepingCandidateOffAir(const ItemRef& candidate) const {
  if (!candidate->isReadyForPlayback()) return candidate;
  if (candidate == currentItem_) return nullptr;
  if (!candidate->isTransition()) return mayGoOnAir(candidate) ? nullptr : candidate;
  // A transition starts with the clip it leads into: started before that
  // clip's first picture, it would move or fade a layer that is not there
  // yet, and run short by the frames it waited.
  const ItemRef into = nextItemAfterItem(candidate);
  // A transition with nothing queued behind it has no clip to wait for and may start.
  return into && !mayGoOnAir(into) ? into : nullptr;
}

void CVNQueuePlayer::updateCurrentFadeInFadeOutItems() {
  // Items change only on a frame boundary: the second field keeps the items chosen for the first.
  if (fieldToRender_ == 2) return;
  const bool forced = forceSwitchItem_ != nullptr;
  ItemRef candidate;
  if (!forced) {
    ItemRef current = currentItem_;
    // With nothing on air, the front of the queue is considered only once it is ready; until then
    // there is no candidate.
    if (!current && !items_.empty() && items_.front()->isReadyForPlayback()) current = items_.front();
    if (current) {
      double remaining = current->secondsLeftToPlay();
      // Time left before the next item takes over. With a mix point at 8 s, 7.5 s played and a
      // next item whose own mix point is 1 s in, this gives 0.5 and then -0.5, so the switch is
      // due; it became due at 7 s.
      if (current->hasNextItemMixPoint()) remaining = current->nextItemMixPointFromInPoint() - secondsPlayed(current);
      const ItemRef next = nextItemAfterItem(current);
      if (next && next->hasPreviousItemMixPoint()) remaining -= next->previousItemMixPointFromInPoint();
      candidate = current;
      // An item still inside its own opening mix stays current even when its exit is due, so a
      // very short clip finishes coming in before it leaves.
      const bool keptByItsOwnMix =
          current->hasPreviousItemMixPoint() && secondsPlayed(current) <= current->previousItemMixPointFromInPoint();
      if (!isHold(current) && remaining <= 0 && !keptByItsOwnMix && next) candidate = next;
    }
  } else {
    // A forced switch goes through the clip's start transition when it has one. Reading of what is
    // queued ahead of the target is stopped on each pass, and the early returns leave the items on
    // air untouched. The forced item stays set, so the next frame tries again until both the clip
    // and its transition can start.
    const ItemRef forcedItem = forceSwitchItem_;
    const ItemRef transition = startTransitionOf(forcedItem);
    const ItemRef target = transition ? transition : forcedItem;
    stopReadingAndDecodingUntilItem(target);
    if (!mayGoOnAir(forcedItem)) return;
    if (transition && !transition->isReadyForPlayback()) return;
    candidate = target;
  }

  // Skip finished items; ask once for more when the queue ends on one.
  bool askedForMore = false;
  // updateAllowedBuffer() may append an item, so the successor is looked up again after it. The
  // flag limits this to one request per call, and the walk ends when no successor is left.
  while (candidate && isDone(candidate)) {
    ItemRef next = nextItemAfterItem(candidate);
    if (!next && !askedForMore) {
      askedForMore = true;
      updateAllowedBuffer();
      next = nextItemAfterItem(candidate);
    }
    candidate = next;
  }

  // With preventFromNilCurrentItem_ set, an empty result leaves all three items as they were
  // instead of clearing the current one.
  if (candidate || !preventFromNilCurrentItem_) {
    ItemRef fadeOut;
    ItemRef fadeIn;
    if (candidate) {
      ItemRef before;
      // Seconds from the candidate's start during which the previous item is still fading out. If
      // that item lasts 10 s with its mix point at 8 s, and the candidate's own mix point is 1 s,
      // the window is 2 + 1 = 3 s. That matches the 3 s the previous item had left when it was
      // replaced at 7 s. The window never exceeds the candidate's duration here.
      double window = previousMixPoint(candidate);
      if (!forced) {
        before = itemBeforeItem(candidate);
        if (before && before->hasNextItemMixPoint()) {
          window += before->playbackDuration() - before->nextItemMixPointFromInPoint();
        }
        window = std::min(window, candidate->playbackDuration());
      } else {
        // In a forced switch the item fading out is the one on air, which need not be the target's
        // neighbour in the queue. If a transition is on air, the item queued before it is used
        // instead.
        before = currentItem_;
        if (before && before->isTransition()) before = itemBeforeItem(before);
      }
      if (secondsPlayed(candidate) < window) fadeOut = before;
      const ItemRef after = nextItemAfterItem(candidate);
      // The same moment at which the choice above would move on to the next item. So a fade-in
      // item mainly appears when the candidate stays past that point, because it holds or is still
      // in its own opening mix. Without a next mix point the lead is practically infinite and
      // nothing fades in.
      double lead = candidate->hasNextItemMixPoint() ? candidate->nextItemMixPointFromInPoint()
                                                      : std::numeric_limits<double>::max();
      if (after && after->hasPreviousItemMixPoint()) lead -= after->previousItemMixPointFromInPoint();
      if (after && secondsPlayed(candidate) >= lead) fadeIn = after;
    }
    // Live inputs are marked before the check below, whose first test is readiness.
    for (const auto& item : {fadeIn, candidate}) {
      if (item && item->isZiraInput() && !item->isReadyForPlayback()) item->markAsReadyForPlayback();
    }
    const ItemRef notReady = candidate ? itemKeepingCandidateOffAir(candidate) : nullptr;
    if (candidate && !notReady) {
      // The three items are replaced together, and only when the candidate may go on air;
      // otherwise the previous set stays in place.
      setFadeOutItem(fadeOut);
      setFadeInItem(fadeIn);
      setCurrentItem(candidate);
    } else if (!candidate) {
      setCurrentItem(nullptr);
    } else if (!notReady->didLogItemNotReadyForPlayback()) {
      log(2, false, "'%s': Don't change current items as \"%s\" is not ready for playback", displayName_.c_str(),
          notReady->displayName().value_or(std::string()).c_str());
      notReady->setDidLogItemNotReadyForPlayback(true);
    }
  }
  if (forced && currentItem_) {
    // Cleared before the buffer update, which returns early while an unfinished forced item is
    // set.
    setForceSwitchItem(nullptr);
    updateAllowedBuffer();
  }
}

// Moves the actual status to the requested one at a frame boundary. Playing, paused and holding
// the first frame wait until the current item, and any fade-in item, is ready; since the request
// stays set, each frame tries again. The other statuses apply at once.
void CVNQueuePlayer::updatePlaybackStatus() {
  if (fieldToRender_ == 2 || playbackStatus_ == requestedPlaybackStatus_) return;
  const std::uint64_t requested = requestedPlaybackStatus_;
  if (requested == kQueuePlayerPlaying || requested == kQueuePlayerPaused || requested == kQueuePlayerHoldingFirstFrame) {
    if (!currentItem_ || !currentItem_->isReadyForPlayback()) return;
    if (fadeInItem_ && !fadeInItem_->isReadyForPlayback()) return;
  }
  setPlaybackStatus(requested);
  // A requested hold drops everything except the items on air, unless a forced switch is pending
  // and still needs its target. The list is gathered first so that items_ is not changed while it
  // is being walked.
  if (requested == kQueuePlayerHoldingLastFrame && !forceSwitchItem_) {
    stopReadingAndDecodingUntilItem(nullptr);
    std::vector<ItemRef> others;
    for (const auto& item : items_) {
      if (item != fadeOutItem_ && item != currentItem_ && item != fadeInItem_) others.push_back(item);
    }
    if (!others.empty()) removeItems(others);
  } else if (requested == kQueuePlayerStopped) {
    setFadeOutItem(nullptr);
    setFadeInItem(nullptr);
    setCurrentItem(nullptr);
    setForceSwitchItem(nullptr);
    removeAllItems();
  }
}

// Shares the read-ahead buffer along the queue and asks for another item when the queued time does
// not fill it. With a 10 s buffer and a first item with 4 s left that has finished reading, the
// first item is allowed 10 s and the second 10 - 4 = 6 s; the 4 s accumulated then leaves room for
// more.
void CVNQueuePlayer::updateAllowedBuffer() {
  // While an unfinished forced item is pending, no allowance changes and no new item is requested.
  if (forceSwitchItem_ && !forceSwitchItem_->isFinished()) return;
  const double buffer = readAheadBufferInSeconds_;
  double accumulated = 0;
  double previousReadAhead = 100.0;
  // Starting as true gives the first item considered the whole buffer.
  bool previousFinishedReading = true;
  // The pass walks a copy, so a change to items_ meanwhile cannot disturb the loop.
  const std::vector<ItemRef> queued = items_;
  for (std::size_t index = 0; index < queued.size(); ++index) {
    const ItemRef& item = queued[index];
    if (item->isCanceled() || item->shouldBeIgnoredForAllowedBuffer()) continue;
    double offset = accumulated;
    // An overlap moves the item's start earlier. The front item has nothing before it to overlap.
    if (index > 0 && item->hasPreviousItemMixPoint()) offset = accumulated - item->previousItemMixPointFromInPoint();
    // An item may not read past what its predecessor has already covered. If the first item has 4
    // s left but only 3 s read, the second gets min(10, 3) - 4 = -1, so the earlier item comes
    // first.
    const double limit = previousFinishedReading ? buffer : std::min(buffer, previousReadAhead);
    item->setAllowedReadAheadDurationInSeconds(limit - offset);
    previousReadAhead = item->currentReadAheadDurationInSeconds();
    previousFinishedReading = item->itemState() >= items::kItemStateFinishedReading;
    accumulated = std::max(0.0, item->remainingTime().seconds()) + offset;
    // The tail after the mix point is shared with the next item and must not count twice.
    if (item->hasNextItemMixPoint()) {
      accumulated -= item->playbackDuration() - item->nextItemMixPointFromInPoint();
    }
    if (accumulated >= buffer) break;
    // Turns the item's own read-ahead into a distance from now, the scale the next limit uses.
    previousReadAhead += offset;
  }
  const bool lastPlaysForever = !items_.empty() && items_.back()->playForever();
  // One item per pass while an answer is being queued: an item that adds no
  // time (finished at once, invalid) would otherwise make the asking recurse.
  if (delegateIsRunningOutOfClips_ || accumulated >= buffer || lastPlaysForever || !initializingItems_.empty() ||
      waitingForForceSwitchItem_ || askingDataSource_) {
    return;
  }
  log(2, false, "'%s': Asking next item in order to fill readAhead buffer", displayName_.c_str());
  appendDataSourceNextItemBecauseOfError(false);
}

// On the CPU path only one item gives the picture: during a transition that
// is the clip on the far side of the mix point, so the transition is a cut;
// until that clip is ready the outgoing one stays on air rather than black.
CVNQueuePlayer::ItemRef CVNQueuePlayer::pictureItem() const {
  if (!currentItem_ || !currentItem_->isTransition()) return currentItem_;
  // A fade-in item that is not ready is still chosen when there is no fade-out item. With neither,
  // the result is null.
  if (fadeInItem_ && (fadeInItem_->isReadyForPlayback() || !fadeOutItem_)) return fadeInItem_;
  return fadeOutItem_;
}

// A repeat shows up as growth of the clip's duplicate count across the call. It adds one per call
// however much that count grew, and items without media are not counted.
CVNQueuePlayer::PixelBufferRef CVNQueuePlayer::playNextPicture(const ItemRef& item, std::int32_t status) {
  const auto media = asMedia(item);
  const std::int32_t repeatsBefore = media ? media->duplicatedFramesCount() : 0;
  auto picture = item->nextPixelBufferByAllowingItemToDequeue(true, status);
  if (media && media->duplicatedFramesCount() > repeatsBefore) repeatedFrames_.fetch_add(1);
  return picture;
}

// Must run after the items are chosen and before any picture is dequeued, because dequeuing moves
// the transition's clock. The second field keeps the first field's value.
void CVNQueuePlayer::noteFrameStart() {
  if (fieldToRender_ == 2) return;
  transitionSecondsAtFrameStart_ =
      currentItem_ && currentItem_->isTransition() ? currentItem_->elapsedTime().seconds() : 0.0;
}

void CVNQueuePlayer::pixelBufferStep(PixelBufferRef* result) {
  const std::uint64_t statusBefore = playbackStatus_;
  const ItemRef currentBefore = currentItem_;
  updateCurrentFadeInFadeOutItems();
  updatePlaybackStatus();
  noteFrameStart();
  // A black hold leaves the result as the caller passed it and skips read-ahead, but changes are
  // still reported below.
  const bool blackHold =
      playbackStatus_ == kQueuePlayerHoldingLastFrame && shouldHoldBlackFrameInsteadOfLastFrame_;
  if (!blackHold) {
    // A stop has just emptied the queue; without this test the empty queue would be refilled at
    // once.
    if (requestedPlaybackStatus_ != kQueuePlayerStopped) updateAllowedBuffer();
    const ItemRef current = currentItem_;
    const ItemRef picture = pictureItem();
    const bool secondField = fieldToRender_ == 2;
    const bool isLive = current && current->isZiraInput();
    const bool paused = playbackStatus_ == kQueuePlayerPaused || playbackStatus_ == kQueuePlayerHoldingFirstFrame;
    // While paused, a picture is fetched only if none exists yet or an update is forced, and
    // without letting the item dequeue. Live inputs are left to the playing branch, which runs for
    // them even when paused.
    if (picture && !isLive && paused && !secondField &&
        (picture->currentPixelBufferIsMissing() || picture->shouldForceTextureUpdate())) {
      *result = picture->nextPixelBufferByAllowingItemToDequeue(false, static_cast<std::int32_t>(playbackStatus_));
    }
    if (testNextFrame_ && !secondField) {
      // One picture: play this frame without telling anyone, then pause.
      playbackStatus_ = kQueuePlayerPlaying;
      // Because the request differs from the actual status, a later first field moves the player
      // back to paused.
      requestedPlaybackStatus_ = kQueuePlayerPaused;
      testNextFrame_ = false;
    }
    // A non-null picture item implies a current item, so current is not tested. The hold waits for
    // a picture to exist, and takes effect before the playing branch, so a clip that is not live
    // does not move past it.
    if (hasPicture(picture) && current->holdFirstFrame()) {
      requestedPlaybackStatus_ = kQueuePlayerHoldingFirstFrame;
      setPlaybackStatus(kQueuePlayerHoldingFirstFrame);
      current->setHoldFirstFrame(false);
    }
    if (current && (playbackStatus_ == kQueuePlayerPlaying || isLive)) {
      const auto status = static_cast<std::int32_t>(playbackStatus_);
      // A transition has no picture of its own here; its clock still runs, a
      // frame per pull (the texture entry steps a field of interlaced output).
      // Both its clips move on with it, so their sound does; one gives the picture.
      const bool transition = current->isTransition();
      for (const ItemRef& item : {transition ? fadeOutItem_ : nullptr, current, transition ? fadeInItem_ : nullptr}) {
        if (!item) continue;
        if (item == picture) {
          *result = playNextPicture(item, status);
        } else {
          item->nextPixelBufferByAllowingItemToDequeue(true, status);
        }
      }
      // Both statuses are set, or the next frame would return to playing. As they then agree,
      // updatePlaybackStatus() does nothing, and items queued behind the held one are kept, unlike
      // with a requested hold.
      if (hasPicture(picture) && isHold(current) && current->isFinished()) {
        requestedPlaybackStatus_ = kQueuePlayerHoldingLastFrame;
        setPlaybackStatus(kQueuePlayerHoldingLastFrame);
      }
      testNextFrame_ = false;
    }
    // Nothing new was produced, as when paused, so the picture already on air is given again.
    if (!*result && picture) *result = picture->copyCurrentPixelBuffer();
  }
  reportChanges(statusBefore, nullptr, currentBefore, nullptr, false);
}

void CVNQueuePlayer::reportChanges(std::uint64_t statusBefore, const ItemRef& fadeOutBefore,
                                   const ItemRef& currentBefore, const ItemRef& fadeInBefore, bool withFadeItems) {
  const bool fadesChanged = withFadeItems && (fadeOutItem_ != fadeOutBefore || fadeInItem_ != fadeInBefore);
  // Steps that change nothing stay silent; the fade items count only for the texture path.
  if (playbackStatus_ == statusBefore && currentItem_ == currentBefore && !fadesChanged) return;
  const auto delegate = delegate_.call();
  if (!delegate) return;
  if (!withFadeItems) {
    delegate->itemsOrStatusChangedForQueuePlayer(*this, playbackStatus_, nullptr, currentItem_, nullptr);
    return;
  }
  // Until a fade-in item is set, the delegate is told the clip the transition leads into.
  ItemRef fadeIn = fadeInItem_;
  if (!fadeIn && currentItem_ && currentItem_->isTransition()) fadeIn = currentItem_->playerItemAfterTransition();
  delegate->itemsOrStatusChangedForQueuePlayer(*this, playbackStatus_, fadeOutItem_, currentItem_, fadeIn);
}

// Chooses items and status in the same order as pixelBufferStep(), then advances all three layers
// instead of reducing them to one picture. Black holds do not cut the step short here;
// describeLayers() applies them to each layer.
void CVNQueuePlayer::clipLayersStep(render::CommandBuffer* commandBuffer) {
  const std::uint64_t statusBefore = playbackStatus_;
  const ItemRef fadeOutBefore = fadeOutItem_;
  const ItemRef currentBefore = currentItem_;
  const ItemRef fadeInBefore = fadeInItem_;
  updateCurrentFadeInFadeOutItems();
  updatePlaybackStatus();
  noteFrameStart();
  if (requestedPlaybackStatus_ != kQueuePlayerStopped) updateAllowedBuffer();
  const ItemRef current = currentItem_;
  const std::array<ItemRef, 3> layers{fadeOutItem_, current, fadeInItem_};
  const foundation::Size raster = renderingSize();
  for (const auto& item : layers) {
    if (item) item->setRasterSize(raster);
  }
  const bool secondField = fieldToRender_ == 2;
  const bool paused = playbackStatus_ == kQueuePlayerPaused || playbackStatus_ == kQueuePlayerHoldingFirstFrame;
  if (paused && !secondField) {
    for (const auto& item : layers) {
      // A paused layer that already has a texture keeps it, unless an update is forced.
      if (!item || (item->lastReturnedTexture() && !item->shouldForceTextureUpdate())) continue;
      item->prepareNextTextureUsingCommandBuffer(commandBuffer, false, static_cast<std::int32_t>(playbackStatus_));
      item->nextTexture();
    }
  }
  if (testNextFrame_ && !secondField) {
    playbackStatus_ = kQueuePlayerPlaying;
    requestedPlaybackStatus_ = kQueuePlayerPaused;
    testNextFrame_ = false;
  }
  // A layer or shader transition has no picture of its own to wait for.
  const bool drawnTransition = current && current->isTransition() && !asMedia(current);
  if (current && current->holdFirstFrame() && (current->lastReturnedTexture() || drawnTransition)) {
    requestedPlaybackStatus_ = kQueuePlayerHoldingFirstFrame;
    setPlaybackStatus(kQueuePlayerHoldingFirstFrame);
    current->setHoldFirstFrame(false);
  }
  const bool playing = playbackStatus_ == kQueuePlayerPlaying;
  // Unlike the pixel buffer path, fade items advance whenever they are set, not only during a
  // transition. Live inputs advance in every status.
  for (const auto& item : layers) {
    if (!item || (!playing && !item->isZiraInput())) continue;
    item->prepareNextTextureUsingCommandBuffer(commandBuffer, true, static_cast<std::int32_t>(playbackStatus_));
    item->nextTexture();
  }
  if (playing) {
    if (current && current->lastReturnedTexture() && isHold(current) && current->isFinished()) {
      requestedPlaybackStatus_ = kQueuePlayerHoldingLastFrame;
      setPlaybackStatus(kQueuePlayerHoldingLastFrame);
    }
    testNextFrame_ = false;
  }
  // Runs after the textures and any hold are settled, so the description matches what this field
  // shows.
  describeLayers();
  reportChanges(statusBefore, fadeOutBefore, currentBefore, fadeInBefore, true);
}

void CVNQueuePlayer::describeLayers() {
  using Info = ClipLayers;
  // The order must match the layer index constants used below and the order of clipLayers_.layers.
  const std::array<ItemRef, 3> layers{fadeOutItem_, currentItem_, fadeInItem_};
  const auto& fadeOut = layers[Info::kFadeOut];
  const auto& current = layers[Info::kCurrent];
  const auto& fadeIn = layers[Info::kFadeIn];
  // The clip's kind and progress come from the same step as its pictures.
  clipLayers_ = {};
  if (current) current->describeClip(clipLayers_);
  // The graphics follow the newest clip: the one fading in from the first field two clips mix.
  for (const auto& item : {fadeIn, current}) {
    // A transition never supplies the graphics clip. If neither item qualifies, the identifier
    // keeps its default.
    if (!item || item->isTransition()) continue;
    clipLayers_.graphicsClipID = item->uniqueID();
    break;
  }
  // A clip with a relevant mix point is raised by three, above any layer that has none: a mixing
  // fade-out item gets 3 against 1 for a plain current item. When all three mix they get 3, 4 and
  // 5, keeping their order.
  const std::array<std::int32_t, 3> zOrders{
      fadeOut && fadeOut->hasNextItemMixPoint() ? 3 : 0,
      current && (current->hasPreviousItemMixPoint() || current->hasNextItemMixPoint()) ? 4 : 1,
      fadeIn && fadeIn->hasPreviousItemMixPoint() ? 5 : 2,
  };
  for (std::size_t index = 0; index < layers.size(); ++index) {
    const ItemRef& item = layers[index];
    Info::Layer& layer = clipLayers_.layers[index];
    layer.zOrder = zOrders[index];
    // An empty layer keeps its z-order; its other fields stay as the reset left them.
    if (!item) continue;
    // A finished item that holds shows black when the output asks for it.
    const bool black = shouldHoldBlackFrameInsteadOfLastFrame_ && item->isFinished() && isHold(item);
    if (!black) {
      layer.texture = item->lastReturnedTexture();
      layer.picture = item->lastReturnedPicture();
    }
    layer.texturePixelFormat = item->texturePixelFormat();
    layer.textureRect = item->textureRect();
    layer.itemRect = item->contentRect();
    layer.shouldPremultiplyByAlpha = item->shouldPremultiplyByAlpha();
  }
}

}  // namespace engine::queueplayer
