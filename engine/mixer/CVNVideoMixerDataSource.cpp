// The main queue player's side: the items it asks for and the events it reports.


#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/mixer/CVNVideoMixer.h"
#include "engine/mixer/ClipGraphicsWaits.h"
#include "engine/mixer/VideoMixerRun.h"
#include "engine/queueplayer/MediaItemCast.h"
#include "foundation/log/CVNLogController.h"
#include "media/live/CVNZiraSource.h"
#include "platform/dispatch/DispatchQueue.h"

namespace engine::mixer {
namespace {

// The settings with the item's times: a host reads how far an item played,
// and where it ended, from these reports.
std::optional<items::ItemDictionary> reportOf(const CVNVideoMixer::ItemRef& item) {
  return item ? std::optional(item->extendedItemDictionary()) : std::nullopt;
}


std::string displayNameOf(const items::ItemDictionary& dictionary) {
  const auto* name = items::stringForKey(dictionary, "itemDisplayName");
  return name ? *name : std::string();
}

}  // namespace

bool CVNVideoMixer::isMainQueuePlayer(const queueplayer::CVNQueuePlayer& player) const {
  const auto run = currentRun();
  return run && run->player.get() == &player;
}

void CVNVideoMixer::onMainQueue(std::function<void(CVNEngineDelegate&)> call) {
  platform::DispatchQueue::main().async([weak = weak_from_this(), call = std::move(call)] {
    const auto self = weak.lock();
    if (!self) return;
    if (auto* host = self->mainQueueDelegate_.load()) call(*host);
  });
}

CVNEngineDelegate::Timestamp CVNVideoMixer::timestampForHost() const {
  const auto* host = mainQueueDelegate_.load();
  if (!host || !host->answersTimestamps()) return std::nullopt;
  return platform::Clock::current().wallNow();
}

std::optional<std::string> CVNVideoMixer::liveItemSkipReason(const items::ItemDictionary& dictionary) const {
  if (!items::boolForKey(dictionary, "itemIsZiraInput").value_or(false)) return std::nullopt;
  const auto name = displayNameOf(dictionary);
  const auto* source = items::objectForKey<std::shared_ptr<media::CVNZiraSource>>(dictionary, "itemZiraSource");
  const bool enabled = source && *source && (*source)->isEnabled();
  if (items::numberForKey(dictionary, "itemDuration").value_or(0.0) <= 0.0 || !enabled)
    return "Vovi Item '" + name + "' skipped because of its invalid duration";
  const auto input = (*source)->input();
  if (!input || !input->isRunning()) return "Vovi Item '" + name + "' skipped because source is not started";
  const auto inputMode = input->selectedDisplayMode();
  // The GPU path scales a live picture of another size; the CPU path cannot.
  const auto run = currentRun();
  if (run && run->gpuDevice) return std::nullopt;
  if (!inputMode || inputMode->width() != textureWidth_ || inputMode->height() != textureHeight_)
    return "Vovi Item '" + name + "' skipped because source frame size doesn't match with output frame size";
  return std::nullopt;
}

void CVNVideoMixer::addOutputKeys(items::ItemDictionary* dictionary) const {
  const auto mode = displayMode();
  (*dictionary)["itemTimeScale"] = platform::Value(static_cast<std::int64_t>(mode->timeScale()));
  (*dictionary)["itemFrameDuration"] = platform::Value(mode->frameDuration());
  (*dictionary)["itemOutputBufferFormat"] = platform::Value(static_cast<std::int64_t>(bufferFormat_));
  const auto run = currentRun();
  // The output's own width: 16:9 output widens the display width itself.
  if (mode->width() == 720 && run && run->output->force169())
    (*dictionary)["itemSDAspectRatio"] = platform::Value(static_cast<std::int64_t>(1));
}

std::shared_ptr<items::CVNQueuePlayerItem> CVNVideoMixer::nextItemForQueuePlayer(
    queueplayer::CVNQueuePlayer& player, const items::ItemDictionary* afterItem, bool becauseOfError,
    platform::Dictionary* playbackControllerInfo) {
  auto* host = mainQueueDelegate_.load();
  const auto run = currentRun();
  if (!host || !run || run->player.get() != &player) return nullptr;

  // Skipped live inputs are passed over in a loop: a playlist of disabled
  // sources that loops would otherwise recurse without end.
  std::optional<items::ItemDictionary> skipped;
  for (int skips = 0;; ++skips) {
    auto dictionary = host->nextItemAfterItem(afterItem, becauseOfError, playbackControllerInfo);
    if (!dictionary) return nullptr;
    const auto reason = liveItemSkipReason(*dictionary);
    if (!reason) {
      addOutputKeys(&*dictionary);
      auto item = itemFactory_ ? itemFactory_() : items::CVNMediaQueuePlayerItem::create();
      item->setOutputDisplayMode(run->displayMode);
      if (const auto* engine = delegate_.load()) item->setOutputAudioStreamBasicDescription(engine->engineASBD());
      item->setDelegate(&player, player.weak_from_this());
      if (run->gpuDevice) {
        item->setMetalAPIEnabled(true);
        item->setMetalDevice(run->gpuDevice.get());
      }
      item->applySettingsFromDictionary(*dictionary);
      item->setSharedPixelBufferPool(run->pool);
      prepareClipGraphics(run, *item);
      return item;
    }
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, true, *reason);
    if (skips + 1 >= kMaxSkippedLiveItems) {
      if (playbackControllerInfo)
        (*playbackControllerInfo)[queueplayer::kPlaybackControllerNoNextItemReasonKey] =
            platform::Value("No playable item: " + std::to_string(kMaxSkippedLiveItems) + " live inputs in a row were skipped");
      return nullptr;
    }
    skipped = std::move(*dictionary);
    afterItem = &*skipped;
    becauseOfError = true;
  }
}

void CVNVideoMixer::itemsOrStatusChangedForQueuePlayer(queueplayer::CVNQueuePlayer& player, std::uint64_t currentStatus,
                                                       const ItemRef& fadeOutItem, const ItemRef& currentItem,
                                                       const ItemRef& fadeInItem) {
  if (!isMainQueuePlayer(player)) return;
  auto* engine = delegate_.load();
  if (!engine) return;
  const auto fadeOut = reportOf(fadeOutItem);
  const auto current = reportOf(currentItem);
  const auto fadeIn = reportOf(fadeInItem);
  engine->itemsOrStatusChanged(engineStatusFromCVNPlaybackStatus(currentStatus), items::pointerTo(fadeOut),
                               items::pointerTo(current), items::pointerTo(fadeIn));
}

void CVNVideoMixer::prepareClipGraphics(const std::shared_ptr<Run>& run, const items::CVNQueuePlayerItem& clip) {
  if (!graphicsSeam_ || clip.isTransition()) return;
  // From the moment the player takes the clip, the first of a playback too: mid-playlist that is a clip
  // ahead, for the first it is as play starts, and the clip waits. Only a compositor's fields show it.
  const bool waits = run->compositor != nullptr;
  if (waits) run->clipGraphics.preparing(clip.uniqueID());
  // On the main queue, as the clip's leaving is: what it is given is never made ready after it has left.
  platform::DispatchQueue::main().async([weakRun = std::weak_ptr(run), seam = graphicsSeam_, id = clip.uniqueID(),
                                         dictionary = clip.itemDictionary(), waits] {
    const auto run = weakRun.lock();
    if (!run) return;
    {
      // Posted before a stop, it may come after it: the run, held a moment longer by a render, is over.
      std::lock_guard guard(run->graphicsPreparationLock);
      if (run->stopped) return;
      seam->prepareSettingsForClip(id, dictionary);
    }
    if (waits) run->clipGraphics.prepared(id, [seam, id] { return seam->areSettingsReadyForClip(id); });
  });
}

bool CVNVideoMixer::queuePlayerItemMayGoOnAir(const queueplayer::CVNQueuePlayer& player,
                                              const items::CVNQueuePlayerItem& item, bool cued) {
  const auto run = currentRun();
  if (!run || run->player.get() != &player) return true;
  return run->clipGraphics.mayGoOnAir(item.uniqueID(), item.displayName().value_or(std::string()), cued);
}

void CVNVideoMixer::queuePlayerDidInitializeValidItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  if (!isMainQueuePlayer(player) || !queueplayer::detail::asMedia(item)) return;
  // Posted like every other host call, so the host sees them in order.
  onMainQueue([dictionary = item->itemDictionary()](CVNEngineDelegate& host) { host.itemWillChange(dictionary); });
}

void CVNVideoMixer::queuePlayerDidStartItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  const auto clip = queueplayer::detail::asMedia(item);
  if (!isMainQueuePlayer(player) || !clip || clip->isTransition()) return;
  // On air, through a mix point's fade too: nothing holds it back any more.
  if (const auto run = currentRun()) run->clipGraphics.forget(clip->uniqueID());
  const auto timestamp = timestampForHost();
  if (const auto compositor = runCompositor()) compositor->updateOverlayLogo();
  // Drawn by the compositor, its values go on air with the first field whose layers name it; without
  // one, nothing draws the graphics, and the values are simply taken now.
  if (graphicsSeam_) {
    graphicsSeam_->applySettingsForPlayerItem(runCompositor() ? clip->uniqueID() : std::string(),
                                              clip->itemDictionary(), clip->playbackDuration());
  }
  onMainQueue([dictionary = clip->itemDictionary(), timestamp](CVNEngineDelegate& host) {
    host.itemDidChange(dictionary, timestamp);
  });
  updateAudioRoutingForItem(item);
}

void CVNVideoMixer::queuePlayerDidUpdateItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  const auto clip = queueplayer::detail::asMedia(item);
  if (!isMainQueuePlayer(player) || !clip || clip->didLogItemStarted()) return;
  // Made ready again; a clip about to go waits for the edit's pictures too.
  if (const auto run = currentRun()) prepareClipGraphics(run, *clip);
}

void CVNVideoMixer::queuePlayerDidStopItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  const auto clip = queueplayer::detail::asMedia(item);
  if (!isMainQueuePlayer(player) || !clip) return;
  if (const auto run = currentRun()) run->clipGraphics.forget(clip->uniqueID());
  const auto timestamp = timestampForHost();
  if (const auto compositor = runCompositor()) compositor->updateOverlayLogo();
  updateAudioRoutingForItem(item);
  onMainQueue([dictionary = clip->itemDictionary(), timestamp](CVNEngineDelegate& host) {
    host.itemDidStop(dictionary, timestamp);
  });
}

void CVNVideoMixer::queuePlayerDidRemoveItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  const auto clip = queueplayer::detail::asMedia(item);
  if (!isMainQueuePlayer(player) || !clip || clip->isTransition() || !graphicsSeam_) return;
  if (const auto run = currentRun()) run->clipGraphics.forget(clip->uniqueID());
  platform::DispatchQueue::main().async([seam = graphicsSeam_, id = clip->uniqueID()] { seam->clipLeft(id); });
}

void CVNVideoMixer::queuePlayerStatusDidChange(queueplayer::CVNQueuePlayer& player, std::uint64_t status) {
  if (!isMainQueuePlayer(player)) return;
  const auto compositor = runCompositor();
  if (status == queueplayer::kQueuePlayerStopped && compositor) compositor->updateOverlayLogo();
  // Stopped, the player let go of every clip it held, and so does the graphics layer: a clip it kept for
  // its playlist entry is taken again by no one now. Posted like each clip's preparation, so it comes after
  // every one of the stopped show's, and before any of the next show's.
  if (const auto run = currentRun(); run && status == queueplayer::kQueuePlayerStopped) {
    run->clipGraphics.forgetAll();
    if (graphicsSeam_) platform::DispatchQueue::main().async([seam = graphicsSeam_] { seam->mainPlayerStopped(); });
  }
  if (auto* engine = delegate_.load()) engine->videoMixerStatusDidChange(status);
  updateAudioRoutingForItem(player.currentItem());
}

void CVNVideoMixer::queuePlayerLockedClipsChanged(queueplayer::CVNQueuePlayer& player,
                                                  const std::vector<items::ItemDictionary>& lockedClips) {
  if (!isMainQueuePlayer(player)) return;
  onMainQueue([lockedClips](CVNEngineDelegate& host) { host.queuedItemsDidChange(lockedClips); });
}

void CVNVideoMixer::queuePlayerFadeOutItemDidChange(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  if (!isMainQueuePlayer(player)) return;
  auto dictionary = item ? std::optional(item->itemDictionary()) : std::nullopt;
  onMainQueue([dictionary = std::move(dictionary)](CVNEngineDelegate& host) {
    host.fadeOutItemDidChange(dictionary ? &*dictionary : nullptr);
  });
}

void CVNVideoMixer::queuePlayerFadeInItemDidChange(queueplayer::CVNQueuePlayer& player, const ItemRef& item) {
  if (!isMainQueuePlayer(player)) return;
  auto dictionary = item ? std::optional(item->itemDictionary()) : std::nullopt;
  onMainQueue([dictionary = std::move(dictionary)](CVNEngineDelegate& host) {
    host.fadeInItemDidChange(dictionary ? &*dictionary : nullptr);
  });
}

void CVNVideoMixer::queuePlayerDidUpdateLogoURL(queueplayer::CVNQueuePlayer& player, const std::optional<media::MediaURL>&) {
  const auto compositor = runCompositor();
  if (isMainQueuePlayer(player) && compositor) compositor->updateOverlayLogo();
}

void CVNVideoMixer::updateAudioRoutingForItem(const ItemRef& item) {
  const auto run = currentRun();
  if (!run || !run->output->supportsAudioRoutingDuringKey()) return;
  run->output->setKeyModeAudioSource(item && item->hasAudioRoutingMode() ? item->keyModeAudioSource()
                                                                          : run->output->defaultKeyModeAudioSource());
}

}  // namespace engine::mixer
