/*
 * Holds a player item's settings and state and turns changes in them into delegate calls. Settings
 * arrive as a dictionary that is merged into itemDictionary_ and mirrored into fields; later
 * updates go through updateWithAttributes, which reports the keys it could not apply. Progress
 * goes through setItemState, which steps one state at a time and announces each state left,
 * marking the item ready for playback on the way. The fields shared with other threads are copied
 * under sharedFieldsMutex_, which is not held during any delegate call made here.
 */
#include "engine/items/CVNQueuePlayerItem.h"

#include <vector>

#include "foundation/digests/GenerateUniqueID.h"
#include "platform/Diagnostics.h"

namespace engine::items {

namespace {

std::string textOrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

}  // namespace

// The identifier exists from construction, so logs can name an item before its settings arrive.
// Subclasses may replace it with setUniqueID.
CVNQueuePlayerItem::CVNQueuePlayerItem() : uniqueID_(foundation::GenerateUniqueID::generateUniqueID()) {}

void CVNQueuePlayerItem::logMissingOverride(const char* name) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning, std::string("missing override for ") + name);
}

void CVNQueuePlayerItem::setDelegate(CVNQueuePlayerItemDelegate* delegate, std::weak_ptr<const void> lifetime) {
  // The set waits at most kDelegateCallsWait for a running call to the old delegate. A timeout is
  // only logged, so the caller gets no sign that such a call may still be under way.
  if (!delegate_.set(delegate, std::move(lifetime), kDelegateCallsWait))
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "queue player item " + descriptionForLogs() +
                                                                       ": a call to its previous delegate outlasted the wait");
}

void CVNQueuePlayerItem::applySettingsFromDictionary(const ItemDictionary& dictionary) {
  // Entries merge over those already held: a repeated key takes the new value, and keys absent
  // from this dictionary keep their old one.
  for (const auto& [key, value] : dictionary) itemDictionary_.insert_or_assign(key, value);
  const auto* playlistID = stringForKey(dictionary, "playlistItemUniqueID");
  // A missing identifier or name resets the field to an empty string, so both optionals hold a
  // value after this call. The settings further down differ: when their key is missing, the field
  // keeps its value.
  playlistItemUniqueID_ = playlistID ? *playlistID : std::string();
  const auto* name = stringForKey(dictionary, "itemDisplayName");
  displayName_ = name ? *name : std::string();
  if (const auto hold = boolForKey(dictionary, "itemHoldFirstFrame")) holdFirstFrame_ = *hold;
  if (const auto behaviour = integerForKey(dictionary, "itemEndBehaviour")) {
    endBehaviour_ = static_cast<std::int32_t>(*behaviour);
  }
  // Goes through the virtual setter, so a subclass that places the rectangle itself sees the value
  // from the settings.
  if (const auto* rect = objectForKey<foundation::Rect>(dictionary, "itemContentRect")) setContentRect(*rect);
  if (const auto format = integerForKey(dictionary, "itemOutputBufferFormat")) {
    outputBufferFormat_ = static_cast<std::uint32_t>(*format);
  }
  if (const auto premultiply = boolForKey(dictionary, "itemShouldPremultiplyByAlpha")) {
    shouldPremultiplyByAlpha_ = *premultiply;
  }
}

bool CVNQueuePlayerItem::updateWithAttributes(const ItemDictionary& attributes, std::optional<std::string>* errorString) {
  // Works on a copy from which each handled key is erased; whatever is left at the end was not
  // understood. A known key whose value does not read as the expected type also stays and counts
  // as a failure.
  ItemDictionary remaining = attributes;
  if (const auto hold = boolForKey(remaining, "itemHoldFirstFrame")) {
    holdFirstFrame_ = *hold;
    remaining.erase("itemHoldFirstFrame");
  }
  if (const auto behaviour = integerForKey(remaining, "itemEndBehaviour")) {
    // The old value is taken before the setter runs because the delegate receives both. It is
    // called after the setter, so it finds the new behaviour on the item. An unchanged value makes
    // no call, yet its key still counts as handled.
    const auto oldBehaviour = endBehaviour_;
    const auto newBehaviour = static_cast<std::int32_t>(*behaviour);
    if (newBehaviour != oldBehaviour) {
      setEndBehaviour(newBehaviour);
      if (const auto delegate = callDelegate())
        delegate->queuePlayerItemChangedEndBehaviourFromTo(*this, oldBehaviour, newBehaviour);
    }
    remaining.erase("itemEndBehaviour");
  }
  if (const auto projects = remaining.find("itemCGProjects"); projects != remaining.end()) {
    // Kept only in the stored settings, since the base has no field for it. The copy into
    // itemDictionary_ has to precede the erase, which invalidates the iterator.
    itemDictionary_.insert_or_assign("itemCGProjects", projects->second);
    remaining.erase(projects);
  }
  if (remaining.empty()) return true;
  if (errorString) {
    std::string keys;
    for (const auto& entry : remaining) keys += (keys.empty() ? "" : ", ") + entry.first;
    *errorString = "Failed to update properties " + keys + " of item " + textOrEmpty(displayName_);
  }
  return false;
}

void CVNQueuePlayerItem::setOutputDisplayMode(DisplayModeRef mode) {
  // Compares pointers, not contents: another object describing the same mode counts as a change.
  if (mode == outputDisplayMode_) return;
  outputDisplayMode_ = std::move(mode);
  // The raster becomes the default content rectangle only while none is set, so a 1920 by 1080
  // mode gives origin 0,0 and size 1920 by 1080. A rectangle from the settings survives, and so
  // does the default from an earlier mode when the mode changes again.
  if (outputDisplayMode_ && storedContentRect() == foundation::Rect{}) {
    storeContentRect({{0, 0}, {double(outputDisplayMode_->width()), double(outputDisplayMode_->height())}});
  }
}

void CVNQueuePlayerItem::setAllowedReadAheadDurationInSeconds(double seconds) {
  // The base keeps no duration; a positive value just starts reading, while zero or a negative one
  // does nothing.
  if (seconds > 0) startReading();
}

void CVNQueuePlayerItem::startReading() { logMissingOverride("startReading"); }

void CVNQueuePlayerItem::stopReadingAndDecodingFrames() { logMissingOverride("stopReadingAndDecodingFrames"); }

double CVNQueuePlayerItem::currentReadAheadDurationInSeconds() {
  logMissingOverride("currentReadAheadDurationInSeconds");
  return 0;
}

std::shared_ptr<platform::media::PixelBuffer> CVNQueuePlayerItem::copyCurrentPixelBuffer() {
  logMissingOverride("copyCurrentPixelBuffer");
  return nullptr;
}

std::shared_ptr<platform::media::PixelBuffer> CVNQueuePlayerItem::nextPixelBufferByAllowingItemToDequeue(bool, std::int32_t) {
  logMissingOverride("nextPixelBufferWithStatusPlaying");
  return nullptr;
}

void CVNQueuePlayerItem::prepareNextTextureUsingCommandBuffer(render::CommandBuffer*, bool, std::int32_t) {
  logMissingOverride("prepareNextTextureUsingCommandBuffer:shouldDequeue:playbackStatus:");
}

render::TextureRef CVNQueuePlayerItem::nextTexture() {
  logMissingOverride("nextTexture");
  return nullptr;
}

std::string CVNQueuePlayerItem::descriptionForLogs() const {
  return "'" + textOrEmpty(displayName_) + "' (UID = '" + uniqueID_ + "')";
}

void CVNQueuePlayerItem::setIsFinished(bool finished) {
  if (finished == isFinished_) return;
  isFinished_ = finished;
  // Clearing the flag leaves the state and the times alone, because setItemState cannot move
  // backwards.
  if (!finished) return;
  // Runs before the lock is taken: the delegate is called from here and may ask for
  // remainingTime(), which locks the same non-recursive mutex. During those callbacks the
  // remaining time is therefore not yet zeroed.
  setItemState(kItemStateFinished);
  const std::lock_guard guard(sharedFieldsMutex_);
  remainingTime_ = platform::media::MediaTime::zero();
}

void CVNQueuePlayerItem::setItemState(std::int32_t state) {
  // The state is stored before the announcement, so the delegate sees the new one. Going from 0 to
  // 3 announces 0, 1 and 2 as left: initialized, started reading, read all frames. The condition
  // rereads itemState_, so if a callback advances the item itself, the outer loop does not
  // announce those states again.
  while (itemState_ < state) {
    const auto left = itemState_;
    itemState_ = left + 1;
    announceStateLeft(left);
  }
}

void CVNQueuePlayerItem::announceStateLeft(std::int32_t state) {
  // Comes before the delegate check so that the flag is set even without a delegate. On leaving
  // FinishedReading, the ready callback therefore precedes the one for decompressed frames.
  if (state == kItemStateFinishedReading || state == kItemStateFinishedDecoding) markAsReadyForPlayback();
  const auto delegate = callDelegate();
  if (!delegate) return;
  switch (state) {
    case kItemStateNotInitialized:
      delegate->queuePlayerItemDidInitialize(*this);
      break;
    case kItemStateInitialized:
      delegate->queuePlayerItemDidStartReadingFrames(*this);
      break;
    case kItemStateReading:
      delegate->queuePlayerItemDidReadAllFrames(*this);
      break;
    case kItemStateFinishedReading:
      delegate->queuePlayerItemDidDecompressAllFrames(*this);
      break;
    case kItemStateFinishedDecoding:
      delegate->queuePlayerItemDidRenderAllFrames(*this);
      break;
    default:
      break;
  }
}

void CVNQueuePlayerItem::markAsReadyForPlayback() {
  // Both late states lead here, and this test keeps the second from announcing readiness again. It
  // can be announced anew after setReadyForPlayback(false).
  if (isReadyForPlayback_) return;
  isReadyForPlayback_ = true;
  if (const auto delegate = callDelegate()) delegate->queuePlayerItemDidBecomeReadyForPlayback(*this);
}

bool CVNQueuePlayerItem::hasAudioRoutingMode() const { return itemDictionary_.contains("itemAudioRouting"); }

std::int32_t CVNQueuePlayerItem::keyModeAudioSource() const {
  // Zero also stands for a missing or non-numeric entry; hasAudioRoutingMode tells whether the key
  // is present at all.
  return static_cast<std::int32_t>(integerForKey(itemDictionary_, "itemAudioRouting").value_or(0));
}

ItemDictionary CVNQueuePlayerItem::extendedItemDictionary() const {
  // Live values are written into a copy, replacing settings of the same name, and the stored
  // settings stay untouched.
  ItemDictionary extended = itemDictionary_;
  extended.insert_or_assign("remainingTime", platform::Value(remainingTime().seconds()));
  extended.insert_or_assign("elapsedTime", platform::Value(elapsedTime().seconds()));
  extended.insert_or_assign("itemDuration", platform::Value(playbackDuration_));
  if (isTransition()) {
    if (auto next = itemBDictionary()) extended.insert_or_assign("transitionNextItemDictionary", platform::Value(*next));
    // Both offsets are added for every transition, as 0 where no mix point was set; the next
    // item's settings appear only when there are some.
    extended.insert_or_assign("transitionEndOffset", platform::Value(previousItemMixPointFromInPoint_));
    extended.insert_or_assign("transitionStartOffset", platform::Value(nextItemMixPointFromInPoint_));
  }
  return extended;
}

platform::media::AudioStreamBasicDescription CVNQueuePlayerItem::outputAudioStreamBasicDescription() const {
  std::lock_guard guard(sharedFieldsMutex_);
  return outputAudioStreamBasicDescription_;
}

void CVNQueuePlayerItem::setOutputAudioStreamBasicDescription(
    const platform::media::AudioStreamBasicDescription& description) {
  std::lock_guard guard(sharedFieldsMutex_);
  outputAudioStreamBasicDescription_ = description;
}

foundation::Rect CVNQueuePlayerItem::contentRect() const { return storedContentRect(); }

void CVNQueuePlayerItem::setContentRect(foundation::Rect rect) { storeContentRect(rect); }

// Not virtual, unlike contentRect, so setOutputDisplayMode tests the base's own rectangle whatever
// a subclass returns.
foundation::Rect CVNQueuePlayerItem::storedContentRect() const {
  std::lock_guard guard(sharedFieldsMutex_);
  return contentRect_;
}

void CVNQueuePlayerItem::storeContentRect(foundation::Rect rect) {
  std::lock_guard guard(sharedFieldsMutex_);
  contentRect_ = rect;
}

foundation::Rect CVNQueuePlayerItem::textureRect() const {
  std::lock_guard guard(sharedFieldsMutex_);
  return textureRect_;
}

void CVNQueuePlayerItem::setTextureRect(foundation::Rect rect) {
  std::lock_guard guard(sharedFieldsMutex_);
  textureRect_ = rect;
}

std::optional<platform::Dictionary> CVNQueuePlayerItem::itemBDictionary() const {
  std::lock_guard guard(sharedFieldsMutex_);
  return itemBDictionary_;
}

void CVNQueuePlayerItem::setItemBDictionary(std::optional<platform::Dictionary> dictionary) {
  std::lock_guard guard(sharedFieldsMutex_);
  itemBDictionary_ = std::move(dictionary);
}

void CVNQueuePlayerItem::setIsValid(bool valid, std::optional<std::string> reason) {
  isValid_ = valid;
  // Replaced on each call, so passing no reason clears an earlier one.
  invalidReason_ = std::move(reason);
}

}  // namespace engine::items
