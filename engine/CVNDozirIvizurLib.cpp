/*
 * Ties one video mixer to the selected output and guards the moments when the two may meet.
 * startEngine checks the output, its mode and the audio format, starts the mixer and the base
 * engine, and only then opens the gate for pulls and starts the output. stopEngine goes the other
 * way, output first, so the mixer is not taken from under a running pull. acceptsPulls_, under
 * pullLock_, is the gate both sides share. The playback controls go to the mixer or its queue
 * player and do not set the engine status themselves.
 */
#include "engine/CVNDozirIvizurLib.h"

#include "engine/EngineLog.h"
#include "engine/render/SystemGpuDevice.h"
#include "pluginframework/CVNDeviceController.h"

namespace engine {
namespace {

// The main bundle is recognised by its resources path, not by pointer, so a second Bundle object
// for the same folder is skipped too. With no main bundle the folder is loaded.
void loadPlugins(const platform::Bundle& bundle) {
  const auto devices = pluginframework::CVNDeviceController::sharedDeviceController();
  const auto main = platform::Bundle::main();
  if (!main || main->resourcesPath() != bundle.resourcesPath())
    devices->loadPluginsFromFolder(bundle.resourcesPath() / "PlugIns");
}

}  // namespace

std::shared_ptr<CVNDozirIvizurLib> CVNDozirIvizurLib::initWithBundle(std::shared_ptr<const platform::Bundle> bundle) {
  // Runs before the move on the next line empties `bundle`; a null bundle skips the plug-ins but
  // still gives an engine.
  if (bundle) loadPlugins(*bundle);
  // The constructor is private, so make_shared cannot reach it. The engine must be owned by a
  // shared_ptr, because the posted tasks rely on weak_from_this().
  return std::shared_ptr<CVNDozirIvizurLib>(new CVNDozirIvizurLib(std::move(bundle)));
}

std::shared_ptr<CVNDozirIvizurLib> CVNDozirIvizurLib::initWithBundle(std::shared_ptr<const platform::Bundle> bundle,
                                                                     std::shared_ptr<GraphicsSeam> graphics) {
  auto engine = initWithBundle(std::move(bundle));
  // The seam goes in before the caller gets the engine, so it is in place before any startEngine.
  engine->videoMixer_->setGraphicsSeam(std::move(graphics));
  return engine;
}

CVNDozirIvizurLib::CVNDozirIvizurLib(std::shared_ptr<const platform::Bundle> bundle)
    : CVNEngineBase(std::move(bundle)) {}

CVNDozirIvizurLib::~CVNDozirIvizurLib() {
  // Dropped first, so the output's connection changes no longer lead to this engine while it is
  // torn down. weak_from_this() cannot be locked any more at this point, so tasks that stopEngine
  // posts to the main queue find no engine and do nothing.
  connectionObservation_.reset();
  if (videoMixer_->isRunning()) stopEngine();
}

// `message` may be null and is written only on failure; on success it keeps what the caller had in
// it.
bool CVNDozirIvizurLib::isHardwareCompatible(std::string* message) {
  std::string reason;
  if (render::systemGpuDevice(&reason)) return true;
  if (message) *message = "Device is not compatible with Metal (" + reason + ")";
  return false;
}

void CVNDozirIvizurLib::setEnableMetalAPI(bool enable) {
  std::string message;
  // The short circuit means that switching off never asks for a GPU device and never logs. Asking
  // for Metal on an unfit machine logs the reason and leaves metalAPIEnabled_ false, and the mixer
  // is told that result rather than the request.
  const bool compatible = enable && isHardwareCompatible(&message);
  if (enable && !compatible) engineLog()->logMessage(message, 0, true);
  metalAPIEnabled_ = enable && compatible;
  videoMixer_->setMetalAPIEnabled(metalAPIEnabled_);
}

void CVNDozirIvizurLib::setDelegate(CVNEngineDelegate* delegate) {
  if (delegate == this->delegate()) return;
  CVNEngineBase::setDelegate(delegate);
  // The answer is cached because status changes read it from other threads, which is why the flag
  // is atomic. A null delegate gives false.
  delegateVersion2_ = delegate && delegate->answersItemsOrStatusChanged();
}

void CVNDozirIvizurLib::setLogDelegate(foundation::CVNLogControllerDelegate* delegate) {
  engineLog()->setLogDelegate(delegate);
}

void CVNDozirIvizurLib::setSelectedOutput(std::shared_ptr<pluginframework::CVNVideoOutput> output) {
  bool changed = false;
  {
    // The lock covers only the compare and the assignment. The observation and the mixer call come
    // after it is released, so neither runs with the lock held.
    const std::lock_guard lock(selectedOutputLock_);
    changed = output != selectedOutput_;
    if (changed) selectedOutput_ = output;
  }
  if (changed) {
    // The old output's observation ends before the new one begins. Selecting the same output again
    // keeps the existing observation, and a null output leaves none.
    connectionObservation_.reset();
    if (output)
      connectionObservation_ = output->connectionDescription().observe(
          [weak = weak_from_this()](const std::string& old, const std::string& now) {
            // The alert belongs on the main queue, so both texts are copied into the task. The
            // weak pointer lets the engine go away before the task runs.
            platform::DispatchQueue::main().async([weak, old, now] {
              if (const auto self = weak.lock()) self->connectionDescriptionChanged(old, now);
            });
          });
  }
  videoMixer_->setSelectedOutput(std::move(output));
}

std::shared_ptr<pluginframework::CVNVideoOutput> CVNDozirIvizurLib::selectedOutput() const {
  const std::lock_guard lock(selectedOutputLock_);
  return selectedOutput_;
}

void CVNDozirIvizurLib::setDebugOutputKeyOnly(bool keyOnly) {
  // Only an engine that runs is restarted: one never started stays stopped.
  const bool wasRunning = videoMixer_->isRunning();
  // wasRunning is read before the stop, since afterwards the mixer could no longer tell whether to
  // start again.
  if (wasRunning) stopEngine();
  videoMixer_->setDebugOutputKeyOnly(keyOnly);
  if (wasRunning) startEngine();
  // The restarted mixer is drawing already: the change waits for the frame under way.
  videoMixer_->changeGraphicContext([](CVNGraphicContext& context) {
    context.setShouldRenderTiledBackground(false);
    context.setIsTransparent(true);
  });
}

// Logs through errorFromClass and drops the error it returns. The constant false lets a caller log
// and leave with one `return fail(...)`.
bool CVNDozirIvizurLib::fail(const std::string& description) const {
  errorFromClass("CVNDozirIvizurLib", description);
  return false;
}

// The checks up to the audio format change nothing, so a refused start leaves the engine as it
// was. After them the order matters: mixer, base engine, pull gate, then the output, whose
// playback may ask for frames at once.
bool CVNDozirIvizurLib::startEngine() {
  auto* host = delegate();
  if (!host) return fail("Error: Engine delegate not set");
  const auto output = selectedOutput();
  if (!output)
    return fail(
        "Error: No video output selected. Check that your video device is connected and drivers are up to date.");
  if (!output->outputConnectionAvailable())
    return fail("Error: Output " + output->name() + " (UID: " + output->uniqueID() +
                ") is 'inactive'. Change the connector mapping, or use another device.");
  // An output that already runs is refused instead of being taken over, so a second startEngine
  // without a stop fails here.
  if (output->isRunning()) return fail("Error: Output needs to be stopped before starting it again");
  const auto mode = output->selectedDisplayMode();
  if (!mode) return fail("Invalid output display mode");
  // Frames would carry no room for their audio.
  if (engineASBD().bytesPerFrame == 0) return fail("Error: Engine audio format not set (setEngineASBD was not called)");

  videoMixer_->setSelectedOutput(output);
  videoMixer_->setMainQueueDelegate(host);
  videoMixer_->setDelegate(this);
  // A true result means the mixer did not start. The three settings above are then withdrawn; the
  // base engine and the output have not been touched yet, so nothing else needs undoing.
  if (videoMixer_->startMixer()) {
    videoMixer_->setSelectedOutput(nullptr);
    videoMixer_->setMainQueueDelegate(nullptr);
    videoMixer_->setDelegate(nullptr);
    return false;
  }
  // Prepares the audio conversion and starts the auxiliary outputs, so it must come before pulls
  // are accepted.
  CVNEngineBase::startEngine();
  {
    const std::lock_guard lock(pullLock_);
    acceptsPulls_ = true;
  }
  output->setDelegate(this);

  platform::Error error;
  if (!output->startPlayback(&error)) {
    // An error without text is not logged, but the start fails all the same.
    if (!error.localizedDescription.empty())
      fail("Failed to start Playback on output " + output->name() + ". Error: " + error.localizedDescription);
    // The mixer stops first, so the stop below only releases the rest.
    videoMixer_->stopMixer();
    stopEngine();
    return false;
  }
  // The engine is up but no clip plays yet, hence stopped and not playing. Going through
  // itemsOrStatusChanged reaches both kinds of delegate.
  itemsOrStatusChanged(mixer::kEngineStopped, nullptr, nullptr, nullptr);
  if (const auto compositor = videoMixer_->runCompositor()) compositor->setIsPaused(false);
  engineLog()->logMessageWithLevel(2, false, "Output Started - %s %s (Video Card Buffer Size %i)",
                                   pluginframework::CVNDisplayMode::descriptionForDisplayMode(mode.get()).c_str(),
                                   mixer::CVNVideoMixer::descriptionForBufferFormat(output->bufferFormat()).c_str(),
                                   output->videoCardBufferSize());
  return true;
}

bool CVNDozirIvizurLib::stopEngine() {
  // The output's thread may be inside a pull that uses the mixer and the
  // audio conversion: stop the output and wait for that pull before either goes.
  const auto output = selectedOutput();
  // Read before stopPlayback, because the later steps need to know how things stood at the start.
  // On an engine that is already stopped it is false: the mixer is left alone and no closed status
  // is sent, but the base stop still runs.
  const bool wasRunning = output && output->isRunning();
  if (output) {
    output->setDelegate(nullptr);
    if (wasRunning) output->stopPlayback();
  }
  {
    // Taking the lock waits for a pull that is under way. A pull that gets the lock afterwards
    // sees false and returns without touching the mixer.
    const std::lock_guard lock(pullLock_);
    acceptsPulls_ = false;
  }
  if (wasRunning) {
    if (videoMixer_->isRunning()) videoMixer_->stopMixer();
    // The graphics seam is optional, so an engine made without one skips this.
    if (const auto& graphics = videoMixer_->graphicsSeam()) graphics->stopAllProjects();
  }
  CVNEngineBase::stopEngine();
  if (wasRunning) itemsOrStatusChanged(mixer::kEngineClosed, nullptr, nullptr, nullptr);
  return true;
}

void CVNDozirIvizurLib::reportLostFrames() {
  const auto output = selectedOutput();
  const LostFrameReport::Counts counts{videoMixer_->repeatedFramesSent(), output ? output->latePullCount() : 0,
                                       output ? output->heldBackSlotCount() : 0};
  const std::int32_t status = enginePlaybackStatus();
  // External input counts as playing, so losses are judged in that state as well. All other
  // statuses pass false.
  const bool playing = status == mixer::kEnginePlaying || status == mixer::kEngineExternalInput;
  // The report decides whether a line is due; with none, nothing is logged.
  if (const auto line = lostFrameReport_.lineFor(counts, playing, platform::Clock::current().now()))
    engineLog()->logMessage(*line, 0, true);
}

bool CVNDozirIvizurLib::outputWantsFrame(std::int64_t frameIndex, std::uint32_t audioFrames,
                                         std::shared_ptr<platform::media::PixelBuffer>* picture, std::int16_t* audio,
                                         std::string* timecode) {
  // Held for the whole pull, not just for the check, since stopEngine relies on the lock to know
  // that the pull has ended.
  const std::lock_guard lock(pullLock_);
  if (!acceptsPulls_) return false;
  // A negative index has no slot to announce. Without the check, -1 would turn into
  // 18446744073709551615 in the unsigned cast.
  if (frameIndex >= 0) videoMixer_->outputWillPullSlot(static_cast<std::uint64_t>(frameIndex));
  return CVNEngineBase::outputWantsFrame(frameIndex, audioFrames, picture, audio, timecode);
}

bool CVNDozirIvizurLib::copyNextPixelBuffer(std::shared_ptr<platform::media::PixelBuffer>* pixelBuffer,
                                            const std::uint8_t** audioSamples, std::uint32_t,
                                            platform::media::SampleBufferRef* closedCaptionBuffer,
                                            platform::media::SampleBufferRef* timecodeSampleBuffer, bool, std::int64_t) {
  mixer::MixerFrame frame;
  const auto output = selectedOutput();
  // An output whose pulls have no slot waits for the frame itself; with a slot, or with no output
  // selected, the wait ends at the slot.
  const bool pulled = videoMixer_->copyNextPixelBuffer(
      &frame, output && output->pullHasNoSlot() ? mixer::FrameWait::ForFrame : mixer::FrameWait::UntilSlot);
  reportLostFrames();
  *pixelBuffer = std::move(frame.picture);
  *audioSamples = frame.audio;
  *closedCaptionBuffer = std::move(frame.closedCaption);
  *timecodeSampleBuffer = std::move(frame.timecode);
  // The four results above are written even when the pull failed, so a caller must go by this
  // value and not by the pointers.
  return pulled;
}

bool CVNDozirIvizurLib::startPlayback() {
  engineLog()->logMessage("DozirIvizur startPlayback", 2, false);
  return videoMixer_->startPlayback();
}

void CVNDozirIvizurLib::pausePlayback(bool pause) {
  engineLog()->logMessage(
      pause ? "DozirIvizur requestedStatus changed to pause" : "DozirIvizur requestedStatus changed to play (resume)",
      2, false);
  // Only the player is told here. The engine status follows when the mixer reports the player's
  // new state.
  if (const auto player = queuePlayer()) pause ? player->pause() : player->play();
}

bool CVNDozirIvizurLib::stopPlayback() {
  engineLog()->logMessage("DozirIvizur stop playback", 2, false);
  videoMixer_->stopPlayback();
  return true;
}

void CVNDozirIvizurLib::stepForward() {
  if (const auto player = queuePlayer()) player->stepForward();
}

// True says only that the request was taken: it is returned even when there is no queue player to
// switch.
bool CVNDozirIvizurLib::forceNextItem() {
  if (const auto player = queuePlayer()) player->forceSwitchToNextItem();
  return true;
}

void CVNDozirIvizurLib::claimNextItem() {
  if (const auto player = queuePlayer()) player->claimNextItem();
}

bool CVNDozirIvizurLib::setCurrentItemTime(double seconds) {
  if (const auto player = queuePlayer()) player->setCurrentItemTime(seconds, true);
  return true;
}

void CVNDozirIvizurLib::updateItemWithUniqueID(const std::string& uniqueID, const items::ItemDictionary& attributes,
                                               std::function<void(const std::optional<std::string>&)> completionHandler) {
  // With no queue player nothing is updated and the completion handler is not called.
  if (const auto player = queuePlayer()) player->updateItem(uniqueID, attributes, std::move(completionHandler));
}

void CVNDozirIvizurLib::addSubtitleRecordsToCurrentlyPlayingItem(const captions::SubtitleRecords& records) {
  if (const auto player = queuePlayer()) player->addSubtitleRecordsToCurrentItem(records);
}

void CVNDozirIvizurLib::deleteSubtitleRecordsFromCurrentlyPlayingItem() {
  if (const auto player = queuePlayer()) player->deleteSubtitleRecordsFromCurrentItem();
}

std::optional<captions::SubtitleRecords> CVNDozirIvizurLib::subtitleRecordsFromCurrentlyPlayingItem() {
  const auto player = queuePlayer();
  // An empty result can mean that there is no player, or that the player had no records to give.
  return player ? player->subtitleRecordsFromCurrentItem() : std::nullopt;
}

std::optional<EnginePlaybackStatusInfo> CVNDozirIvizurLib::playbackStatus() {
  EnginePlaybackStatusInfo info;
  if (const auto player = queuePlayer()) {
    // The three items are fetched in one call and each may be null; those stay unset in the
    // result. Without a player the status is still filled in, so the returned optional always
    // holds a value.
    queueplayer::CVNQueuePlayer::ItemRef fadeOut, current, fadeIn;
    player->getFadeOutItem(&fadeOut, &current, &fadeIn);
    if (fadeOut) info.fadeOutItem = fadeOut->extendedItemDictionary();
    if (current) info.item = current->extendedItemDictionary();
    if (fadeIn) info.fadeInItem = fadeIn->extendedItemDictionary();
  }
  info.status = enginePlaybackStatus();
  return info;
}

}  // namespace engine
