// The queue, the data source, the current-item setters and the item callbacks.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/CVNEngineBase.h"
#include "engine/queueplayer/CVNQueuePlayer.h"
#include "engine/queueplayer/MediaItemCast.h"
#include "foundation/media/CVNIOLibUtilities.h"

namespace engine::queueplayer {

using detail::asMedia;

namespace {

// Keeps the play queue in order, fills it from the data source and moves items through the
// fade-out, fade-in and current slots. Clips arrive through
// appendDataSourceNextItemBecauseOfError, which puts a clip's start transition ahead of it.
// Setting a slot reports items as started or finished, and removeUnusedClips then drops what lies
// before the current item. Item callbacks mostly hop through onQueue before they change the lists,
// and an invalid item is removed and replaced by asking again. The flag
// delegateIsRunningOutOfClips_ links these paths: while it is set, the data source is not asked.
std::string nameOf(const CVNQueuePlayer::ItemRef& item) {
  return item ? item->displayName().value_or(std::string()) : std::string();
}

// A transition's log lines: "none" when the slot is emptied (the end of every
// transition), an unnamed item by its description, so no line reads as a
// lost clip.
std::string transitionNameOf(const CVNQueuePlayer::ItemRef& item) {
  if (!item) return "none";
  const std::string name = nameOf(item);
  return name.empty() ? item->descriptionForLogs() : name;
}

// Matches by address, not by content, and does not dereference the pointer passed in, so a caller
// may hand over a bare address. An item that is not listed leaves the list as it was.
void eraseItem(std::vector<CVNQueuePlayer::ItemRef>& list, const items::CVNQueuePlayerItem* item) {
  std::erase_if(list, [item](const CVNQueuePlayer::ItemRef& listed) { return listed.get() == item; });
}

bool containsItem(const std::vector<CVNQueuePlayer::ItemRef>& list, const items::CVNQueuePlayerItem* item) {
  return std::any_of(list.begin(), list.end(), [item](const CVNQueuePlayer::ItemRef& listed) { return listed.get() == item; });
}

std::string statusName(std::uint64_t status) { return foundation::CVNIOLibUtilities::stringFromPlaybackStatus(status); }

// Formats one log entry with three decimals, so ("in_point", 12.5) gives "in_point: 12.500s". Text
// beyond 63 characters is cut off by snprintf.
std::string secondsEntry(const char* name, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: %0.3fs", name, seconds);
  return text;
}

}  // namespace

// Queue operations.

void CVNQueuePlayer::insertItem(const ItemRef& item, std::size_t index) {
  if (!item) return;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), item);
  item->setDelegate(this, weak_from_this());
  // Items inserted before they are initialized are tracked here until handleInitializedItem takes
  // them out again, or removeItems does if they leave the queue first.
  if (item->itemState() == items::kItemStateNotInitialized) initializingItems_.push_back(item);
  updateAllowedBuffer();
  lockedClipsChanged();
}

// Detaches each item first, then takes them all out of items_ in one pass. The argument must not
// be items_ itself, because the delegate loop at the end still reads it after the erase;
// removeAllItems passes a copy for that reason.
void CVNQueuePlayer::removeItems(const std::vector<ItemRef>& removed) {
  for (const auto& item : removed) {
    item->setPlayerItemAfterTransition(nullptr);
    if (item->itemState() == items::kItemStateReading) item->stopReadingAndDecodingFrames();
    // The delegate is cleared before discard(), so the item is torn down with no delegate set on
    // it.
    item->setDelegate(nullptr);
    eraseItem(initializingItems_, item.get());
    eraseItem(currentReadingItems_, item.get());
    item->discard();
  }
  std::erase_if(items_, [&](const ItemRef& item) { return containsItem(removed, item.get()); });
  lockedClipsChanged();
  // The delegate hears of the removals last, when the queue and both tracking lists no longer hold
  // the items.
  if (const auto delegate = delegate_.call()) {
    for (const auto& item : removed) delegate->queuePlayerDidRemoveItem(*this, item);
  }
}

void CVNQueuePlayer::removeAllItems() { removeItems(std::vector<ItemRef>(items_)); }

void CVNQueuePlayer::removeItem(const ItemRef& item) {
  // An item that is not queued is left alone here: no discard, no delegate call. removeItems
  // itself makes no such check.
  if (indexOfItem(item) == items_.size()) return;
  removeItems({item});
}

// The indexes are resolved to items before anything is removed, so they all refer to the queue as
// it was on entry. Indexes out of range are skipped.
void CVNQueuePlayer::removeItemsAtIndexes(const std::set<std::size_t>& indexes) {
  std::vector<ItemRef> removed;
  for (const std::size_t index : indexes) {
    if (index < items_.size()) removed.push_back(items_[index]);
  }
  if (!removed.empty()) removeItems(removed);
}

// Returns items_.size() for a null or unknown item. Callers compare against the size to learn
// whether an item is queued.
std::size_t CVNQueuePlayer::indexOfItem(const ItemRef& item) const {
  if (!item) return items_.size();
  return static_cast<std::size_t>(std::find(items_.begin(), items_.end(), item) - items_.begin());
}

CVNQueuePlayer::ItemRef CVNQueuePlayer::nextItemAfterItem(const ItemRef& item) const {
  const std::size_t index = indexOfItem(item);
  // An unknown item has index size(), so index + 1 is past the end and the result is null, the
  // same as for the last item.
  return index + 1 < items_.size() ? items_[index + 1] : nullptr;
}

CVNQueuePlayer::ItemRef CVNQueuePlayer::itemBeforeItem(const ItemRef& item) const {
  const std::size_t index = indexOfItem(item);
  // Both bounds matter: index 0 has no predecessor, and index size() means the item is not queued,
  // which must not yield the last item.
  return index > 0 && index < items_.size() ? items_[index - 1] : nullptr;
}

CVNQueuePlayer::ItemRef CVNQueuePlayer::nextMediaItemAfterItem(const ItemRef& item) const {
  for (std::size_t index = indexOfItem(item) + 1; index < items_.size(); ++index) {
    if (!items_[index]->isTransition()) return items_[index];
  }
  return nullptr;
}

// Stops everything queued ahead of the given item. With a null item, or one that is not in the
// queue, the loop does not break and covers the whole queue.
void CVNQueuePlayer::stopReadingAndDecodingUntilItem(const ItemRef& item) {
  // Walks a copy, so the loop stays valid if stopping an item changes items_.
  for (const auto& queued : std::vector<ItemRef>(items_)) {
    if (item && queued == item) break;
    // The fade-out and current items are still in use, so they keep decoding and are only left out
    // of the allowed-buffer reckoning.
    if (queued == fadeOutItem_ || queued == currentItem_) {
      queued->setShouldBeIgnoredForAllowedBuffer(true);
    } else {
      stopReadingAndDecodingFramesForItem(queued);
    }
  }
}

void CVNQueuePlayer::stopReadingAndDecodingFramesForItem(const ItemRef& item) {
  // Relies on the item states being ordered: from kItemStateFinishedDecoding upwards there is
  // nothing left to stop, and currentReadingItems_ is not touched.
  if (!item || item->itemState() >= items::kItemStateFinishedDecoding) return;
  item->stopReadingAndDecodingFrames();
  eraseItem(currentReadingItems_, item.get());
}

CVNQueuePlayer::ItemRef CVNQueuePlayer::startTransitionOf(const ItemRef& item) const {
  const auto media = asMedia(item);
  if (!media || !media->startTransition()) return nullptr;
  return media->startTransition();
}

// Removes the items queued before the current one, except those still held by a fade slot or a
// pending forced switch. With the queue [A, T, B, C], B current and A fading out, only T goes; A
// follows once the fade-out slot is emptied.
void CVNQueuePlayer::removeUnusedClips() {
  const std::size_t currentIndex = indexOfItem(currentItem_);
  // With no current item, or one no longer queued, there is no point to measure from, so nothing
  // is removed.
  if (currentIndex >= items_.size()) return;
  // The forced item's start transition is queued as an item of its own and has to be kept along
  // with it.
  const ItemRef forcedTransition = startTransitionOf(forceSwitchItem_);
  std::vector<ItemRef> unused;
  for (std::size_t index = 0; index < currentIndex; ++index) {
    const ItemRef& item = items_[index];
    if (item == fadeOutItem_ || item == fadeInItem_ || item == forceSwitchItem_ || item == forcedTransition) continue;
    unused.push_back(item);
  }
  if (!unused.empty()) removeItems(unused);
}

// Gives the delegate the dictionaries of the queued media items, in queue order. The full list is
// sent each time, not the difference.
void CVNQueuePlayer::lockedClipsChanged() {
  std::vector<items::ItemDictionary> lockedClips;
  for (const auto& item : items_) {
    if (asMedia(item)) lockedClips.push_back(item->itemDictionary());
  }
  if (const auto delegate = delegate_.call()) delegate->queuePlayerLockedClipsChanged(*this, lockedClips);
}

// The data source.

CVNQueuePlayer::ItemRef CVNQueuePlayer::appendDataSourceNextItemBecauseOfError(bool becauseOfError) {
  // Once the source has run dry it is not asked again until the flag is cleared, as
  // handleEndBehaviourChange does for some behaviours.
  if (delegateIsRunningOutOfClips_) return nullptr;
  platform::Dictionary info;
  ItemRef item;
  {
    const auto dataSource = dataSource_.call();
    if (!dataSource) return nullptr;
    // The source gets the last queued item's dictionary as its starting point, or null when the
    // queue is empty. It can explain a missing answer through info.
    item = dataSource->nextItemForQueuePlayer(*this, items_.empty() ? nullptr : &items_.back()->itemDictionary(),
                                              becauseOfError, &info);
  }
  if (!item) {
    const auto hold = info.find(kPlaybackControllerShouldHoldFrameOnLastItemKey);
    // The source may ask for the last frame to stay up when nothing follows. That is done by
    // changing the end behaviour of the last queued item, so it has no effect on an empty queue.
    if (hold != info.end() && hold->second.booleanOr(false) && !items_.empty()) {
      items_.back()->setEndBehaviour(kClipEndBehaviourHold);
      log(2, false, "%s: setting clip end behavior to hold for item %s", displayName_.c_str(),
          nameOf(items_.back()).c_str());
    }
    delegateIsRunningOutOfClips_ = true;
    if (!preventFromNilCurrentItem_) {
      const auto reason = info.find(kPlaybackControllerNoNextItemReasonKey);
      const std::string* reasonText = reason == info.end() ? nullptr : reason->second.string();
      const std::string text = reasonText ? "No next item (Reason: " + *reasonText + ")"
                                          : std::string("There is nothing left to play in Playlist or Schedule");
      log(2, false, "'%s': %s", displayName_.c_str(), text.c_str());
    }
    return nullptr;
  }
  logReceivedItem(item);
  // The old value is put back at the end instead of false, so a nested call made while items are
  // being added does not clear the flag for the outer one.
  const bool wasAsking = std::exchange(askingDataSource_, true);
  const auto media = asMedia(item);
  // The read-ahead is taken over before the item is added, so the add already works with the new
  // value.
  if (media && media->readAheadBufferInSeconds() != readAheadBufferInSeconds_) {
    readAheadBufferInSeconds_ = media->readAheadBufferInSeconds();
    log(2, false, "'%s': Changed readAheadBuffer to %0.0f seconds", displayName_.c_str(), readAheadBufferInSeconds_);
  }
  // The transition goes in first, so the queue reads transition, then clip. removeUnusedClips and
  // the forced switch count on the transition being a queued item too.
  if (const ItemRef transition = startTransitionOf(item)) addItem(transition);
  addItem(item);
  askingDataSource_ = wasAsking;
  return item;
}

void CVNQueuePlayer::logReceivedItem(const ItemRef& item) const {
  std::string text = item->descriptionForLogs();
  const auto media = asMedia(item);
  text += ", URL: \"" + (media && media->URL() ? media->URL()->path().string() : std::string()) + "\"";
  const auto& settings = item->itemDictionary();
  // A start position of zero is left out of the line, while the times below are logged whenever
  // their key holds a number, zero included.
  if (const auto start = items::numberForKey(settings, "itemStartPosition"); start && *start > 0) {
    text += ", " + secondsEntry("start_position", *start);
  }
  static constexpr std::pair<const char*, const char*> kTimes[] = {
      {"itemInPoint", "in_point"},
      {"itemOutPoint", "out_point"},
      {"itemPreviousItemMixPoint", "previous_item_mix_point"},
      {"itemNextItemMixPoint", "next_item_mix_point"},
      {"itemDuration", "item_duration"},
  };
  for (const auto& [key, name] : kTimes) {
    if (const auto seconds = items::numberForKey(settings, key)) text += ", " + secondsEntry(name, *seconds);
  }
  if (const auto* transition = items::plistDictionaryForKey(settings, "itemStartTransition")) {
    const auto name = transition->find("displayName");
    const std::string* nameText = name == transition->end() ? nullptr : name->second.string();
    text += ", start_transition: \"" + (nameText ? *nameText : std::string()) + "\"";
  }
  log(2, false, "'%s': Received next item: %s", displayName_.c_str(), text.c_str());
}

// The three items and the statuses.

void CVNQueuePlayer::setFadeOutItem(const ItemRef& item) {
  if (item == fadeOutItem_) return;
  log(2, false, "'%s': Transition: fadeOutItem: %s (Item A)", displayName_.c_str(), transitionNameOf(item).c_str());
  const ItemRef old = fadeOutItem_;
  if (old) itemDidFinishPlaying(old);
  {
    // The lock covers the assignment only and is released before clips are removed and the
    // delegate is called, so neither runs with it held.
    std::lock_guard lock(currentItemLock_);
    fadeOutItem_ = item;
  }
  // Runs after the slot has changed; before that, the old item would still count as in use and be
  // kept.
  if (old) removeUnusedClips();
  if (const auto delegate = delegate_.call()) delegate->queuePlayerFadeOutItemDidChange(*this, item);
}

void CVNQueuePlayer::setFadeInItem(const ItemRef& item) {
  if (item == fadeInItem_) return;
  log(2, false, "'%s': Transition: fadeInItem: %s (Item B)", displayName_.c_str(), transitionNameOf(item).c_str());
  {
    std::lock_guard lock(currentItemLock_);
    fadeInItem_ = item;
  }
  // The incoming item counts as started as soon as it fades in. This sets its didLogItemStarted
  // flag, which stops setCurrentItem from reporting the start a second time.
  if (item) itemDidStartPlaying(item);
  if (const auto delegate = delegate_.call()) delegate->queuePlayerFadeInItemDidChange(*this, item);
}

// Makes an item current, or clears the slot with null. The order matters: the old item is reported
// finished, the slot changes, the new item is reported started, and only then are clips before it
// removed.
void CVNQueuePlayer::setCurrentItem(const ItemRef& item) {
  if (item == currentItem_) return;
  log(2, false, "'%s': Transition: Set Current Item: %s", displayName_.c_str(), transitionNameOf(item).c_str());
  const ItemRef old = currentItem_;
  // When a transition takes over, the old item is still to be faded out, so its finish is not
  // reported yet.
  if (old && !(item && item->isTransition())) itemDidFinishPlaying(old);
  {
    std::lock_guard lock(currentItemLock_);
    currentItem_ = item;
  }
  // A change of item ends the hold on the last frame. If the new item is null and nothing is
  // fading in, the status passes through playing and then goes on to stopped below.
  if (playbackStatus_ == kQueuePlayerHoldingLastFrame) {
    requestedPlaybackStatus_ = kQueuePlayerPlaying;
    setPlaybackStatus(kQueuePlayerPlaying);
  }
  if (item && !item->didLogItemStarted()) itemDidStartPlaying(item);
  removeUnusedClips();
  // An empty current slot means stopped only if no item is fading in; otherwise playback goes on
  // with that item.
  if (!item && !fadeInItem_) {
    requestedPlaybackStatus_ = kQueuePlayerStopped;
    setPlaybackStatus(kQueuePlayerStopped);
  }
}

// Marks the item to switch to and gives it, and its start transition, the full read-ahead so both
// can be buffered. Null only clears the mark.
void CVNQueuePlayer::setForceSwitchItem(const ItemRef& item) {
  forceSwitchItem_ = item;
  if (!item) return;
  item->setAllowedReadAheadDurationInSeconds(readAheadBufferInSeconds_);
  if (const ItemRef transition = startTransitionOf(item)) {
    transition->setAllowedReadAheadDurationInSeconds(readAheadBufferInSeconds_);
  }
}

void CVNQueuePlayer::setPlaybackStatus(std::uint64_t status) {
  if (status == playbackStatus_) return;
  log(3, false, "'%s' QueuePlayer Playback status changed from: %s to: %s", displayName_.c_str(),
      statusName(playbackStatus_).c_str(), statusName(status).c_str());
  playbackStatus_ = status;
  // Stopping also drops the overlay logo, so the logo of the last clip does not outlive playback.
  // This happens before the delegate hears of the new status.
  if (status == kQueuePlayerStopped) {
    std::lock_guard lock(currentItemLock_);
    staticOverlayLogoURL_.reset();
  }
  if (const auto delegate = delegate_.call()) delegate->queuePlayerStatusDidChange(*this, status);
}

void CVNQueuePlayer::itemDidStartPlaying(const ItemRef& item) {
  log(2, false, "'%s': Start Playing Item: %s", displayName_.c_str(), item->descriptionForLogs().c_str());
  item->setDidLogItemStarted(true);
  // Only media items set the logo. A transition leaves the previous clip's logo in place, while a
  // media item without one clears it.
  if (const auto media = asMedia(item)) {
    std::lock_guard lock(currentItemLock_);
    staticOverlayLogoURL_ = media->staticOverlayLogoURL();
  }
  if (const auto delegate = delegate_.call()) delegate->queuePlayerDidStartItem(*this, item);
}

void CVNQueuePlayer::itemDidFinishPlaying(const ItemRef& item) {
  log(2, false, "'%s': Finished Playing Item: %s", displayName_.c_str(), item->descriptionForLogs().c_str());
  if (const auto delegate = delegate_.call()) delegate->queuePlayerDidStopItem(*this, item);
}

// Item callbacks.

void CVNQueuePlayer::logItemEvent(const items::CVNQueuePlayerItem& item, const char* event) const {
  log(3, false, "'%s': %s %s %s", displayName_.c_str(), item.queuePlayerTypeString().c_str(),
      item.descriptionForLogs().c_str(), event);
}

void CVNQueuePlayer::queuePlayerItemDidInitialize(items::CVNQueuePlayerItem& item) {
  logItemEvent(item, "did initialize");
  // The shared pointer in the capture keeps the item alive until the queued work runs, even if the
  // queue drops it in between.
  onQueue([item = item.shared_from_this()](CVNQueuePlayer& self) { self.handleInitializedItem(item); });
}

// Sorts a finished initialization into invalid or usable. A cancelled item does not count as
// invalid, so no replacement is asked for on its account.
void CVNQueuePlayer::handleInitializedItem(const ItemRef& item) {
  if (!item->isCanceled() && !item->isValid()) {
    handleInvalidItem(item);
    eraseItem(initializingItems_, item.get());
    return;
  }
  // Only a non-transition item ends the run of invalid answers. Otherwise a source pairing valid
  // transitions with missing clips would reset the count each time and never reach the limit.
  if (!item->isTransition()) invalidAnswersInARow_ = 0;
  onMainQueue([item](CVNQueuePlayer& self, CVNQueuePlayerDelegate& delegate) {
    delegate.queuePlayerDidInitializeValidItem(self, item);
  });
  eraseItem(initializingItems_, item.get());
  updateAllowedBuffer();
}

// Drops the item and, unless it was a plain transition, asks the source for another. A forced item
// hands its role to the replacement, and a hold on the last frame passes to the item before it.
void CVNQueuePlayer::handleInvalidItem(const ItemRef& item) {
  std::string text = "'" + displayName_ + "': Invalid Item " + item->descriptionForLogs();
  if (item->invalidReason()) text += " (reason: " + *item->invalidReason() + ")";
  log(1, true, "%s", text.c_str());
  if (item->isTransition()) {
    if (const ItemRef transition = startTransitionOf(item)) removeItem(transition);
    // Clips that were to start with this transition lose it, so they no longer refer to an item
    // about to be removed.
    for (const auto& queued : items_) {
      const auto media = asMedia(queued);
      if (media && media->startTransition() == item) media->setStartTransition(nullptr);
    }
  }
  if (item == forceSwitchItem_) {
    // The mark is cleared before the removal, so forceSwitchItem_ does not point at a discarded
    // item while the delegate is being told.
    setForceSwitchItem(nullptr);
    log(1, true, "'%s': Asking to forceSwitch to next item as previous forceSwitch Item is invalid %s",
        displayName_.c_str(), item->descriptionForLogs().c_str());
    removeItem(item);
    // Counting comes before asking: if this answer reaches the limit, the ask below returns null
    // and the forced switch stays cleared.
    countInvalidAnswer();
    setForceSwitchItem(appendDataSourceNextItemBecauseOfError(true));
    return;
  }
  if (item->endBehaviour() == kClipEndBehaviourHold) {
    // The predecessor has to be looked up before removeItem, since the item's position is gone
    // afterwards.
    const ItemRef previous = itemBeforeItem(item);
    if (previous && previous->endBehaviour() != kClipEndBehaviourHold) {
      previous->setEndBehaviour(kClipEndBehaviourHold);
      log(1, true, "'%s': Changing clip end behavior for previous item (%s) to hold last frame. As item is invalid",
          displayName_.c_str(), previous->descriptionForLogs().c_str());
    }
  }
  log(1, true, "'%s': Asking next Item is invalid %s", displayName_.c_str(), item->descriptionForLogs().c_str());
  removeItem(item);
  // A lost transition needs no replacement: the clip it led into is a separate item and stays
  // queued.
  if (item->isTransition()) return;
  countInvalidAnswer();
  appendDataSourceNextItemBecauseOfError(true);
}

// A data source that answers only invalid items (a looping playlist of
// missing files) would otherwise be asked for ever.
void CVNQueuePlayer::countInvalidAnswer() {
  // The answer that brings the count to kMaxInvalidAnswersInARow sets the flag. If the flag is
  // already set, the count still rises but the message is not logged again.
  if (++invalidAnswersInARow_ < kMaxInvalidAnswersInARow || delegateIsRunningOutOfClips_) return;
  delegateIsRunningOutOfClips_ = true;
  log(1, true, "'%s': %d invalid items in a row, no further item asked until the next is claimed",
      displayName_.c_str(), invalidAnswersInARow_);
}

void CVNQueuePlayer::queuePlayerItemDidStartReadingFrames(items::CVNQueuePlayerItem& item) {
  logItemEvent(item, "did start reading frames");
  onQueue([item = item.shared_from_this()](CVNQueuePlayer& self) {
    // The item may have been removed between its callback and this queued work. In that case it is
    // discarded instead of being listed as reading.
    if (self.indexOfItem(item) < self.items_.size()) {
      if (!containsItem(self.currentReadingItems_, item.get())) self.currentReadingItems_.push_back(item);
      return;
    }
    self.log(2, false, "'%s': %s %s item started reading but has been removed from _items", self.displayName_.c_str(),
             item->queuePlayerTypeString().c_str(), item->descriptionForLogs().c_str());
    item->discard();
  });
}

void CVNQueuePlayer::queuePlayerItemDidBecomeReadyForPlayback(items::CVNQueuePlayerItem& item) {
  logItemEvent(item, "did become ready for playback");
  onMainQueue([item = item.shared_from_this()](CVNQueuePlayer& self, CVNQueuePlayerDelegate& delegate) {
    delegate.queuePlayerDidBecomeReadyForPlaybackForItem(self, item);
  });
}

void CVNQueuePlayer::queuePlayerItemDidReadAllFrames(items::CVNQueuePlayerItem& item) {
  logItemEvent(item, "did read all frames");
  // Captures the bare address, which is enough because eraseItem only compares it. The capture
  // does not keep the item alive.
  onQueue([item = &item](CVNQueuePlayer& self) { eraseItem(self.currentReadingItems_, item); });
}

void CVNQueuePlayer::queuePlayerItemDidDecompressAllFrames(items::CVNQueuePlayerItem& item) {
  logItemEvent(item, "did decompress all frames");
}

void CVNQueuePlayer::queuePlayerItemDidRenderAllFrames(items::CVNQueuePlayerItem& item) {
  logItemEvent(item, "did render all frames");
}

// Gives up on a live source that has delivered no frames for the given time and removes its item.
// If it was the forced item, the next media item takes over that role.
void CVNQueuePlayer::ziraSessionDidNotReceiveAnyFramesSinceForPlayerItem(media::CVNSessionBase&, double seconds,
                                                                         items::CVNQueuePlayerItem& item) {
  onQueue([item = item.shared_from_this(), seconds](CVNQueuePlayer& self) {
    self.log(2, false,
             "'%s': Vovi Source '%s': Did not receive any frames since %0.2f sec. Time out reached, skipping to next "
             "clip",
             self.displayName_.c_str(), nameOf(item).c_str(), seconds);
    const bool wasForced = item == self.forceSwitchItem_;
    // The mark is lifted before the item is stopped, so updateAllowedBuffer runs without the dead
    // source as the forced item.
    if (wasForced) self.setForceSwitchItem(nullptr);
    self.stopReadingAndDecodingFramesForItem(item);
    self.updateAllowedBuffer();
    // The successor must be found before the item is removed, as the search starts from its
    // position. With no media item behind it, the forced switch ends.
    if (wasForced) self.setForceSwitchItem(self.nextMediaItemAfterItem(item));
    self.removeItem(item);
  });
}

void CVNQueuePlayer::queuePlayerItemChangedEndBehaviourFromTo(items::CVNQueuePlayerItem& item, std::int32_t,
                                                              std::int32_t to) {
  const std::string name = CVNEngineBase::stringFromClipEndBehaviour(to).value_or(std::string());
  log(0, false, "'%s' changing clip end behavior to \"%s\" for Item %s", displayName_.c_str(), name.c_str(),
      item.descriptionForLogs().c_str());
  // The new value travels with the task, so the handler acts on the change that was reported and
  // not on whatever the item holds by then.
  onQueue([item = item.shared_from_this(), to](CVNQueuePlayer& self) { self.handleEndBehaviourChange(item, to); });
}

// Brings the queue in line with a new end behaviour. Given [A, B, C], setting A to stop removes B
// and C and stops further asking, while setting it to normal keeps them and allows asking again.
// Loop is in both lists: B and C are removed, then the flag is cleared and the buffer updated, so
// the queue can be filled afresh.
void CVNQueuePlayer::handleEndBehaviourChange(const ItemRef& item, std::int32_t to) {
  static constexpr std::int32_t kStopsAsking[] = {kClipEndBehaviourStop, kClipEndBehaviourHold, kClipEndBehaviourLoop,
                                                  kClipEndBehaviourColor, kClipEndBehaviourImage};
  static constexpr std::int32_t kAsksAfresh[] = {kClipEndBehaviourNormal, kClipEndBehaviourChain,
                                                 kClipEndBehaviourLoop, kClipEndBehaviourCueNext};
  if (std::find(std::begin(kStopsAsking), std::end(kStopsAsking), to) != std::end(kStopsAsking)) {
    // The flag is set even if the item has left the queue; only the removal depends on its
    // position.
    delegateIsRunningOutOfClips_ = true;
    const std::size_t index = indexOfItem(item);
    if (index < items_.size()) removeItems(std::vector<ItemRef>(items_.begin() + static_cast<std::ptrdiff_t>(index) + 1, items_.end()));
  }
  if (std::find(std::begin(kAsksAfresh), std::end(kAsksAfresh), to) != std::end(kAsksAfresh)) {
    delegateIsRunningOutOfClips_ = false;
    updateAllowedBuffer();
  }
}

// Applies new attributes to every queued item with the given playlist ID, as several may share it.
// The completion handler runs once at the end with the last error met, or with no value if there
// was none or nothing matched.
void CVNQueuePlayer::applyAttributeUpdate(const std::string& playlistItemUniqueID,
                                          const items::ItemDictionary& attributes,
                                          const std::function<void(const std::optional<std::string>&)>& completionHandler) {
  const bool setsCueNext = items::integerForKey(attributes, "itemEndBehaviour") == kClipEndBehaviourCueNext;
  // Tests for the key, not its value, so an update that sets the logo to nothing is passed on as
  // well.
  const bool setsLogo = attributes.count("itemStaticOverlayLogoURL") != 0;
  std::optional<std::string> lastError;
  bool holdNextFirstFrame = false;
  // A copy is walked because updating an item or calling the delegate may change items_.
  for (const auto& item : std::vector<ItemRef>(items_)) {
    // Cue Next: the clip after the changed one waits on its first picture.
    if (holdNextFirstFrame) {
      item->setHoldFirstFrame(true);
      holdNextFirstFrame = false;
    }
    if (item->playlistItemUniqueID() != playlistItemUniqueID) continue;
    std::optional<std::string> error;
    item->updateWithAttributes(attributes, &error);
    if (setsCueNext) holdNextFirstFrame = true;
    // The logo shown belongs to the media item started last, so an update to another queued item
    // must not replace it.
    if (setsLogo && item == lastStartedMediaQueuePlayerItem()) {
      const auto logo = asMedia(item)->staticOverlayLogoURL();
      {
        std::lock_guard lock(currentItemLock_);
        staticOverlayLogoURL_ = logo;
      }
      if (const auto delegate = delegate_.call()) delegate->queuePlayerDidUpdateLogoURL(*this, logo);
    }
    if (error) {
      log(2, true, "%s", error->c_str());
      lastError = error;
    }
    if (const auto delegate = delegate_.call()) delegate->queuePlayerDidUpdateItem(*this, item);
  }
  if (completionHandler) completionHandler(lastError);
}

}  // namespace engine::queueplayer
