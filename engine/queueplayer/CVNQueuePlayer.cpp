/*
 * Plays a queue of items, with its state handled on one serial queue. Control calls post a task
 * and return at once, and the transport ones record a requested status that is kept apart from the
 * actual one. Queries run on the same queue and wait a limited time, then fall back on a default.
 * During a transition the transition itself is the current item, and the clips it joins are the
 * fade-out and fade-in items. A few getters read those three slots under currentItemLock_ instead,
 * without waiting for the queue.
 */
#include "engine/queueplayer/CVNQueuePlayer.h"

#include <algorithm>
#include <cstdarg>

#include "engine/CVNEngineBase.h"
#include "engine/queueplayer/MediaItemCast.h"
#include "foundation/log/CVNLogController.h"

namespace engine::queueplayer {

using detail::asMedia;
using items::CVNMediaQueuePlayerItem;

// The player has to be owned by a shared_ptr: onQueue and onMainQueue reach it through
// weak_from_this, and without an owner their tasks would do nothing.
std::shared_ptr<CVNQueuePlayer> CVNQueuePlayer::create(std::optional<std::string> displayName) {
  return std::shared_ptr<CVNQueuePlayer>(new CVNQueuePlayer(displayName.value_or("QueuePlayer")));
}

CVNQueuePlayer::CVNQueuePlayer(std::string displayName)
    : displayName_(std::move(displayName)),
      queue_(std::make_shared<platform::SerialQueue>("com.dirarovazovo.queueplayer." + displayName_)) {}

CVNQueuePlayer::~CVNQueuePlayer() {
  // Items may outlive the player (the mixer's lists, a preview); they must not call back into it.
  for (const auto& item : items_) {
    item->setDelegate(nullptr);
    item->setPlayerItemAfterTransition(nullptr);
  }
  for (const auto& item : {forceSwitchItem_, currentItem_, fadeOutItem_, fadeInItem_}) {
    // A slot can hold an item that is not in items_. One that already reports to another delegate
    // is left alone.
    if (item && item->delegate() == this) item->setDelegate(nullptr);
  }
}

void CVNQueuePlayer::setDelegate(CVNQueuePlayerDelegate* delegate, std::weak_ptr<const void> lifetime) {
  // The wait for a call still running on the previous delegate is limited. When it runs out, that
  // call may still be in progress as this method returns.
  if (!delegate_.set(delegate, std::move(lifetime), kQueuePlayerSyncTimeout))
    log(1, false, "'%s': setDelegate: a call to the previous delegate outlasted the wait", displayName_.c_str());
}

void CVNQueuePlayer::setDataSource(CVNQueuePlayerDataSource* dataSource, std::weak_ptr<const void> lifetime) {
  if (!dataSource_.set(dataSource, std::move(lifetime), kQueuePlayerSyncTimeout))
    log(1, false, "'%s': setDataSource: a call to the previous data source outlasted the wait", displayName_.c_str());
}

void CVNQueuePlayer::log(std::uint32_t level, bool show, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  foundation::CVNLogController::sharedLogController()->logMessageWithLevelV(level, show, format, arguments);
  va_end(arguments);
}

// Posts a task to the player's queue, where tasks run one at a time in the order posted. The task
// holds the player weakly, so a waiting one does not keep it alive and is dropped once the player
// is gone.
void CVNQueuePlayer::onQueue(std::function<void(CVNQueuePlayer&)> task) {
  queue_->async([weak = weak_from_this(), task = std::move(task)] {
    if (const auto self = weak.lock()) task(*self);
  });
}

// Runs a task on the player's queue and waits for it, at most kQueuePlayerSyncTimeout. A call from
// that queue is refused, as it would wait for itself. Callers here ignore the result and return a
// variable set beforehand, so its first value is what they report when the task did not run.
bool CVNQueuePlayer::onQueueAndWait(const char* operation, const std::function<void()>& task) {
  if (queue_->isCurrent()) {
    log(1, false, "'%s': %s refused: asked from the player's own queue", displayName_.c_str(), operation);
    return false;
  }
  if (queue_->sync(task, kQueuePlayerSyncTimeout)) return true;
  log(1, false, "'%s': %s gave up: the player's queue did not answer in time", displayName_.c_str(), operation);
  return false;
}

// Both the player and its delegate are looked up when the task runs, not when it is posted: a
// delegate set in the meantime gets the call, and with none set the call is dropped.
void CVNQueuePlayer::onMainQueue(std::function<void(CVNQueuePlayer&, CVNQueuePlayerDelegate&)> call) {
  platform::DispatchQueue::main().async([weak = weak_from_this(), call = std::move(call)] {
    const auto self = weak.lock();
    if (!self) return;
    if (const auto delegate = self->delegate_.call()) call(*self, *delegate);
  });
}

CVNQueuePlayer::ItemRef CVNQueuePlayer::transitionFromDictionary(
    const platform::Dictionary& dictionary, render::Device* metalDevice,
    items::CVNQueuePlayerItem::DisplayModeRef outputDisplayMode, std::uint32_t outputBufferFormat,
    const platform::media::AudioStreamBasicDescription& asbd, items::CVNQueuePlayerItemDelegate* delegate) const {
  // Without a factory no transition can be made, and the caller gets null.
  if (!transitionFactory_) return nullptr;
  items::StartTransitionContext context;
  context.metalDevice = metalDevice;
  context.outputDisplayMode = std::move(outputDisplayMode);
  context.outputBufferFormat = outputBufferFormat;
  context.asbd = asbd;
  context.delegate = delegate;
  return transitionFactory_(dictionary, context);
}

std::optional<media::MediaURL> CVNQueuePlayer::staticOverlayLogoURL() const {
  std::lock_guard lock(currentItemLock_);
  return staticOverlayLogoURL_;
}

// Taken under the lock rather than through the queue, so the answer does not wait for a frame
// being made there.
foundation::Size CVNQueuePlayer::renderingSize() const {
  std::lock_guard lock(currentItemLock_);
  return renderingSize_;
}

void CVNQueuePlayer::setRenderingSize(foundation::Size size) {
  std::lock_guard lock(currentItemLock_);
  renderingSize_ = size;
}

// Control.

void CVNQueuePlayer::play() {
  onQueue([](CVNQueuePlayer& self) { self.requestedPlaybackStatus_ = kQueuePlayerPlaying; });
}

void CVNQueuePlayer::pause() {
  onQueue([](CVNQueuePlayer& self) { self.requestedPlaybackStatus_ = kQueuePlayerPaused; });
}

void CVNQueuePlayer::stop() {
  onQueue([](CVNQueuePlayer& self) { self.requestedPlaybackStatus_ = kQueuePlayerStopped; });
}

void CVNQueuePlayer::prepare() {
  onQueue([](CVNQueuePlayer& self) {
    self.setFadeOutItem(nullptr);
    self.setCurrentItem(nullptr);
    self.setFadeInItem(nullptr);
    self.removeAllItems();
    self.requestedPlaybackStatus_ = kQueuePlayerPaused;
    // This posts a second task, so the next item is asked for after the clearing above is
    // complete.
    self.forceSwitchToNextItem();
  });
}

void CVNQueuePlayer::startPlayback() {
  onQueue([](CVNQueuePlayer& self) {
    self.requestedPlaybackStatus_ = kQueuePlayerPlaying;
    self.forceSwitchToNextItem();
  });
}

// Stops in one step or two. When an item in one of the three slots has kClipEndBehaviourHold, the
// first call asks for its last frame to be held, and a call made while the player is holding asks
// for the stop. With no such item the first call asks for the stop.
void CVNQueuePlayer::stopPlayback() {
  onQueue([](CVNQueuePlayer& self) {
    std::vector<ItemRef> holding;
    for (const auto& item : {self.currentItem_, self.fadeOutItem_, self.fadeInItem_}) {
      if (item && item->endBehaviour() == kClipEndBehaviourHold) holding.push_back(item);
    }
    // The actual status is tested, not the requested one: a second call that comes before the hold
    // has taken effect asks for the hold again.
    if (self.playbackStatus_ == kQueuePlayerHoldingLastFrame || holding.empty()) {
      self.requestedPlaybackStatus_ = kQueuePlayerStopped;
      return;
    }
    self.requestedPlaybackStatus_ = kQueuePlayerHoldingLastFrame;
    // Every filled slot is frozen, also those whose own end behaviour is not to hold, so both
    // sides of a transition stand still together.
    for (const auto& item : {self.currentItem_, self.fadeOutItem_, self.fadeInItem_}) {
      if (!item) continue;
      item->setCanReturnNewTexture(false);
      item->stopReadingAndDecodingFrames();
    }
  });
}

void CVNQueuePlayer::forceSwitchToNextItem() {
  log(2, false, "'%s' Force switch to next item", displayName_.c_str());
  // Set on the calling thread before the task is posted, so the flag already stands while the
  // request waits in the queue. The task clears it after the item is in place.
  waitingForForceSwitchItem_ = true;
  onQueue([](CVNQueuePlayer& self) {
    // An explicit request starts afresh, whatever earlier answers left in these two.
    self.delegateIsRunningOutOfClips_ = false;
    self.invalidAnswersInARow_ = 0;
    self.setForceSwitchItem(self.appendDataSourceNextItemBecauseOfError(false));
    self.waitingForForceSwitchItem_ = false;
  });
}

void CVNQueuePlayer::claimNextItem() {
  onQueue([](CVNQueuePlayer& self) {
    self.log(2, false, "'%s' QueuePlayer asking next item (claimed by application) ", self.displayName_.c_str());
    self.delegateIsRunningOutOfClips_ = false;
    self.invalidAnswersInARow_ = 0;
    // The result is not kept: unlike forceSwitchToNextItem, this leaves the force switch item as
    // it is.
    self.appendDataSourceNextItemBecauseOfError(false);
  });
}

void CVNQueuePlayer::stepForward() {
  onQueue([](CVNQueuePlayer& self) { self.testNextFrame_ = true; });
}

void CVNQueuePlayer::updateItem(const std::string& playlistItemUniqueID, const items::ItemDictionary& attributes,
                                std::function<void(const std::optional<std::string>& error)> completionHandler) {
  // Everything is captured by value, since the caller's arguments may be gone when the task runs.
  onQueue([=](CVNQueuePlayer& self) { self.applyAttributeUpdate(playlistItemUniqueID, attributes, completionHandler); });
}

// Sets deinterlacing on the media items that are queued when the task runs. The value is not
// stored in the player here, so an item queued later does not get it from this call.
void CVNQueuePlayer::setAllowSmartResize(bool allow) {
  onQueue([allow](CVNQueuePlayer& self) {
    for (const auto& item : self.items_) {
      if (const auto media = asMedia(item)) media->setAllowDeinterlace(allow);
    }
  });
}

// Reaches the media items queued at that moment, as setAllowSmartResize does.
void CVNQueuePlayer::setExplicitInvertFieldOrder(bool invert) {
  onQueue([invert](CVNQueuePlayer& self) {
    for (const auto& item : self.items_) {
      if (const auto media = asMedia(item)) media->setExplicitFieldInversion(invert);
    }
  });
}

void CVNQueuePlayer::setShouldPremultiplyByAlpha(bool premultiply) {
  onQueue([premultiply](CVNQueuePlayer& self) {
    // No cast here: items that are not media items get the setting too.
    for (const auto& item : self.items_) item->setShouldPremultiplyByAlpha(premultiply);
  });
}

void CVNQueuePlayer::addSubtitleRecordsToCurrentItem(const captions::SubtitleRecords& records) {
  onQueue([records](CVNQueuePlayer& self) {
    // The current item is the one at the time the task runs, which may differ from the one at the
    // call. When it is not a media item the records are dropped.
    if (const auto media = asMedia(self.currentItem_)) media->addSubtitleRecords(records);
  });
}

void CVNQueuePlayer::deleteSubtitleRecordsFromCurrentItem() {
  onQueue([](CVNQueuePlayer& self) {
    if (const auto media = asMedia(self.currentItem_)) media->deleteSubtitleRecords();
  });
}

// Queries.

bool CVNQueuePlayer::setCurrentItemTime(double seconds, bool precisely) {
  if (seconds < 0) return true;
  bool ready = true;
  onQueueAndWait("setCurrentItemTime", [&] {
    requestedPlaybackStatus_ = kQueuePlayerPaused;
    ItemRef target = forceSwitchItem_;
    if (!target && currentItem_ && currentItem_->isTransition()) {
      // Two transitions in a row: nothing to scrub.
      if (fadeInItem_ && fadeInItem_->isTransition()) return;
      // This may be null, and the line below then falls back on the transition itself.
      target = fadeInItem_;
    }
    if (!target) target = currentItem_;
    if (!target) return;
    if (const auto media = asMedia(target)) media->scrubToTime(seconds, precisely);
    ready = target->isReadyForPlayback();
  });
  return ready;
}

// Stopped is also the answer when the queue does not respond in time.
std::uint64_t CVNQueuePlayer::requestedPlaybackStatus() {
  std::uint64_t status = kQueuePlayerStopped;
  onQueueAndWait("requestedPlaybackStatus", [&] { status = requestedPlaybackStatus_; });
  return status;
}

std::uint64_t CVNQueuePlayer::playbackStatus() {
  std::uint64_t status = kQueuePlayerStopped;
  onQueueAndWait("playbackStatus", [&] { status = playbackStatus_; });
  return status;
}

std::optional<captions::SubtitleRecords> CVNQueuePlayer::subtitleRecordsFromCurrentItem() {
  std::optional<captions::SubtitleRecords> records;
  onQueueAndWait("subtitleRecordsFromCurrentItem", [&] {
    if (const auto media = asMedia(currentItem_)) records = media->subtitleRecords();
  });
  return records;
}

platform::media::SampleBufferRef CVNQueuePlayer::nextClosedCaptionSampleBuffer() {
  platform::media::SampleBufferRef sample;
  onQueueAndWait("nextClosedCaptionSampleBuffer", [&] {
    if (const auto media = asMedia(currentItem_)) sample = media->nextClosedCaptionSampleBuffer();
  });
  return sample;
}

// Picks the slot by itemIndex: 0 is the current item, -1 the fade-out item and any other value the
// fade-in item. Without a media item there, or without an answer from the queue, the result is
// null and outSizeInBytes is not written, so the caller must give it a first value.
const std::uint8_t* CVNQueuePlayer::nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes,
                                                     int itemIndex) {
  const std::uint8_t* samples = nullptr;
  onQueueAndWait("nextAudioSamples", [&] {
    const ItemRef& item = itemIndex == 0 ? currentItem_ : itemIndex == -1 ? fadeOutItem_ : fadeInItem_;
    if (const auto media = asMedia(item)) samples = media->nextAudioSamples(sampleCount, outSizeInBytes);
  });
  return samples;
}

// Collects a frame's sound, caption and timecode in one visit to the queue, so that all of them
// belong to the same set of items. Outside a transition only audio.current is asked for. Within
// one, the outgoing and incoming clips are asked instead, and the fade's times are given for
// mixing them.
QueuePlayerFrameData CVNQueuePlayer::nextFrameData(std::uint32_t sampleCount) {
  QueuePlayerFrameData data;
  QueuePlayerFrameAudio& audio = data.audio;
  const auto take = [sampleCount](const ItemRef& item, QueuePlayerFrameAudio::Source* source) {
    if (const auto media = asMedia(item)) source->samples = media->nextAudioSamples(sampleCount, &source->byteCount);
  };
  onQueueAndWait("nextFrameData", [&] {
    // An item whose isZiraInput is true counts as playing whatever the status.
    data.playing = currentItem_ && (playbackStatus_ == kQueuePlayerPlaying || currentItem_->isZiraInput());
    if (const auto media = asMedia(currentItem_)) {
      data.closedCaption = media->nextClosedCaptionSampleBuffer();
      data.timecode = media->nextTimecodeSampleBuffer();
    }
    if (!currentItem_ || !currentItem_->isTransition()) {
      take(currentItem_, &audio.current);
      return;
    }
    const ItemRef& transition = currentItem_;
    audio.inTransition = true;
    take(fadeOutItem_, &audio.outgoing);
    take(fadeInItem_, &audio.incoming);
    // Kept from going below zero, because std::clamp needs an upper bound no lower than its lower
    // one, here 0.
    const double length = std::max(0.0, transition->playbackDuration());
    audio.frameStartSeconds = transitionSecondsAtFrameStart_;
    // The fade runs from the next item's mix point to the previous item's, in seconds from the
    // transition's in point. In a transition of 2 s, points at 0.5 and 2.4 give a fade from 0.5 to
    // 2.0, the second being clamped; with neither point it lasts from 0 to 2.
    audio.fadeStartSeconds =
        transition->hasNextItemMixPoint() ? std::clamp(transition->nextItemMixPointFromInPoint(), 0.0, length) : 0.0;
    audio.fadeEndSeconds = transition->hasPreviousItemMixPoint()
                               ? std::clamp(transition->previousItemMixPointFromInPoint(), 0.0, length)
                               : length;
  });
  return data;
}

platform::Array CVNQueuePlayer::VANCPackets() {
  platform::Array packets;
  onQueueAndWait("VANCPackets", [&] {
    // The packets are joined in this order, the outgoing item's first, and equal ones are not
    // merged.
    for (const auto& item : {fadeOutItem_, currentItem_, fadeInItem_}) {
      if (const auto media = asMedia(item)) {
        const platform::Array itemPackets = media->VANCPackets();
        packets.insert(packets.end(), itemPackets.begin(), itemPackets.end());
      }
    }
  });
  return packets;
}

namespace {

// One item's part of a ratio: frame rate times seconds spent, and the frames handled in them. At a
// rate of 25, 50 frames in 0.5 s give 12.5 over 50, a ratio of 0.25; a lower one means faster
// work.
struct SessionShare {
  double weightedSeconds = 0;
  std::int64_t frames = 0;
};

// Sums over the queue and divides once; a session's counters reset when
// read, so `share` reads each of them exactly once.
double performanceRatio(const std::vector<CVNQueuePlayer::ItemRef>& queued,
                        const std::function<std::optional<SessionShare>(const CVNQueuePlayer::ItemRef& item,
                                                                        media::CVNSessionBase& session)>& share) {
  SessionShare total;
  for (const auto& item : queued) {
    const auto media = asMedia(item);
    if (!media || !media->decompressionSession()) continue;
    if (const auto part = share(item, *media->decompressionSession())) {
      total.weightedSeconds += part->weightedSeconds;
      total.frames += part->frames;
    }
  }
  // Items weigh by their frames: 12.5 over 50 and 10 over 10 give 22.5 / 60 = 0.375, not the 0.625
  // that averaging 0.25 and 1 would give.
  if (total.frames != 0) return total.weightedSeconds / static_cast<double>(total.frames);
  // Time spent without a single frame counts as 1, and no activity as 0.
  return total.weightedSeconds != 0 ? 1.0 : 0.0;
}

}  // namespace

double CVNQueuePlayer::diskPerformanceRatio() {
  double ratio = 0;
  onQueueAndWait("diskPerformanceRatio", [&] {
    ratio = performanceRatio(items_, [](const ItemRef& item, media::CVNSessionBase& session) -> std::optional<SessionShare> {
      // Leaves before the counters are read, so they are not reset for an item that has not begun
      // reading.
      if (item->itemState() < items::kItemStateReading) return std::nullopt;
      const double elapsed = session.diskReadPerformanceElapsedTime();
      return SessionShare{session.frameRateAsCMTime().seconds() * elapsed, session.diskReadPerformanceCpt()};
    });
  });
  return ratio;
}

double CVNQueuePlayer::decompressionPerformanceRatio() {
  double ratio = 0;
  onQueueAndWait("decompressionPerformanceRatio", [&] {
    ratio = performanceRatio(items_, [](const ItemRef&, media::CVNSessionBase& session) -> std::optional<SessionShare> {
      const std::int32_t frames = session.decompressionPerformanceCpt();
      // Without frames the elapsed time stays unread and the item adds nothing, so this ratio does
      // not reach the case of time without frames.
      if (frames == 0) return std::nullopt;
      return SessionShare{session.decompressionPerformanceElapsedTime() * session.frameRateAsCMTime().seconds(), frames};
    });
  });
  return ratio;
}

CVNQueuePlayer::PixelBufferRef CVNQueuePlayer::nextPixelBuffer() {
  PixelBufferRef picture;
  onQueueAndWait("nextPixelBuffer", [&] { pixelBufferStep(&picture); });
  return picture;
}

// Sets the field in the same task that makes the layers, so another caller's field cannot come in
// between. The copy is taken there too, before a later task can change clipLayers_.
ClipLayers CVNQueuePlayer::nextClipLayers(std::int32_t field, render::CommandBuffer* commandBuffer) {
  ClipLayers layers;
  onQueueAndWait("nextClipLayers", [&] {
    fieldToRender_ = field;
    clipLayersStep(commandBuffer);
    layers = clipLayers_;
  });
  return layers;
}

// Gives the three slots as they stand at one moment, under a single lock. A caller passes null for
// a slot it does not need. While a transition is current and the fade-in slot is still empty, the
// item that is to follow the transition is given in its place.
void CVNQueuePlayer::getFadeOutItem(ItemRef* fadeOutItem, ItemRef* currentItem, ItemRef* fadeInItem) const {
  std::lock_guard lock(currentItemLock_);
  if (fadeOutItem) *fadeOutItem = fadeOutItem_;
  if (currentItem) *currentItem = currentItem_;
  if (!fadeInItem) return;
  // When neither case applies, the caller's fadeInItem keeps its value, whereas the two above are
  // overwritten even with null.
  if (fadeInItem_) {
    *fadeInItem = fadeInItem_;
  } else if (currentItem_ && currentItem_->isTransition()) {
    *fadeInItem = currentItem_->playerItemAfterTransition();
  }
}

CVNQueuePlayer::ItemRef CVNQueuePlayer::currentItem() const {
  std::lock_guard lock(currentItemLock_);
  return currentItem_;
}

// Looks from the incoming slot back to the outgoing one and gives the first media item. Items that
// are not media are passed over, so a current transition with no incoming clip yet gives the
// outgoing clip.
std::shared_ptr<CVNMediaQueuePlayerItem> CVNQueuePlayer::lastStartedMediaQueuePlayerItem() const {
  std::lock_guard lock(currentItemLock_);
  for (const auto& item : {fadeInItem_, currentItem_, fadeOutItem_}) {
    if (auto media = asMedia(item)) return media;
  }
  return nullptr;
}

}  // namespace engine::queueplayer
