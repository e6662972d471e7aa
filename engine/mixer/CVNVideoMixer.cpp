/*
 * Sets up, primes, drains and tears down the mixer's run, and keeps the settings a run is built
 * from. startMixer checks the output, delegates and formats, has setUpRun give a new Run its
 * buffers, player and renderer, publishes it under runLock_ and then renders the first frames
 * ahead. Playback calls reach the player through the published run and do nothing without one.
 * stopMixer takes the run back in a fixed order: drain the renders, unpublish, stop the player,
 * cut its calls into the mixer, release the renderer. Graphic context changes go through
 * changeGraphicContext, which holds off a running compositor.
 */
#include "engine/mixer/CVNVideoMixer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/CVNEngineBase.h"
#include "engine/items/transitions/TransitionItemFactory.h"
#include "engine/mixer/GpuFrameRenderer.h"
#include "engine/mixer/QueuePlayerPixelRenderer.h"
#include "engine/mixer/RenderPathDescription.h"
#include "engine/mixer/VideoMixerRun.h"
#include "engine/render/SystemGpuDevice.h"
#include "foundation/log/CVNLogController.h"
#include "foundation/timecode/CVNTimeCodeUtility.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "pluginframework/CVNTimeValue.h"

namespace engine::mixer {
namespace {

constexpr platform::media::FourCharCode k2vuy = 0x32767579;  // '2vuy'
constexpr platform::media::FourCharCode kBGRA = 0x42475241;  // 'BGRA'
constexpr platform::media::FourCharCode kRGBA = 0x52474241;  // 'RGBA'
constexpr platform::media::FourCharCode kV210 = 0x76323130;  // 'v210'

// Every frame passes through the rendering queue and the main queue player's
// queue, the render waiting on the player's step: both keep the output's clock,
// ahead of other work where the system allows it. Said once where it does not.
void raisePriorityOfFramePathThread(platform::DispatchQueue& queue) {
  // Posted to the queue rather than called here, since the priority is raised for whichever thread
  // makes the call. The flag is shared by both queues and by later starts, so a refusal is logged
  // once per process.
  queue.async([] {
    std::string error;
    static std::once_flag logged;
    if (platform::raiseCurrentThreadPriority(&error)) return;
    std::call_once(logged, [&] {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, "VideoMixer: the rendering threads keep the normal priority: %s", error.c_str());
    });
  });
}

}  // namespace

int primedFramesFor(const pluginframework::CVNDisplayMode& mode) {
  if (mode.frameDuration() <= 0 || mode.timeScale() <= 0) return kMinimumPrimedFrames;
  // Rounded up in whole ticks, so 50 fps gives exactly six, not a seventh from a rounding error.
  const std::int64_t covered = std::int64_t{kPrimedOutputDuration.count()} * mode.timeScale();
  const std::int64_t perFrame = std::int64_t{1000} * mode.frameDuration();
  // Adding perFrame - 1 rounds the division up. A frame of 1001/30000 s gives 3,600,000 /
  // 1,001,000, about 3.6, so four frames; 10 fps gives two, which the minimum raises to three.
  return static_cast<int>(std::max<std::int64_t>(kMinimumPrimedFrames, (covered + perFrame - 1) / perFrame));
}

platform::Clock::Duration CVNVideoMixer::Run::frameDuration() const {
  // Needs a time scale above zero. A frame of 1001/30000 s comes to about 33.37 ms, cut down to
  // whole clock ticks.
  const double seconds = static_cast<double>(displayMode->frameDuration()) / displayMode->timeScale();
  return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

// The count depends on the slot because some rates do not divide evenly: 48 kHz sound at
// 1001/30000 s a frame is 1601.6 samples, so one fixed whole number would drift away from the
// picture.
std::uint32_t CVNVideoMixer::Run::audioFramesForSlot(std::uint64_t slot) const {
  return static_cast<std::uint32_t>(
      foundation::CVNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(displayMode->frameDurationAsCMTime(), slot));
}

std::shared_ptr<CVNVideoMixer> CVNVideoMixer::create() {
  // The constructor is private, which rules out make_shared. Shared ownership is required, as
  // setUpRun hands weak_from_this() to the player.
  return std::shared_ptr<CVNVideoMixer>(new CVNVideoMixer());
}

CVNVideoMixer::CVNVideoMixer()
    : renderingQueue_(std::make_shared<platform::SerialQueue>("com.dirarovazovo.videoMixer.renderingQueue")) {
  graphicContext_.setIsScreenPreview(false);
  graphicContext_.setName("VideoMixer Graphic Context");
  graphicContext_.setFlipHorizontal(false);
}

CVNVideoMixer::~CVNVideoMixer() {
  // The player of a run was given a raw pointer to this mixer, so an open run has to be stopped
  // and its player detached before the members go.
  if (isRunning()) stopMixer();
}

bool CVNVideoMixer::isBufferFormatAccepted(platform::media::FourCharCode format) {
  return format == k2vuy || format == kBGRA || format == kRGBA || format == kV210;
}

bool CVNVideoMixer::rendersBufferFormat(platform::media::FourCharCode format) const {
  return isBufferFormatAccepted(format) && (format != kV210 || metalAPIEnabled_);
}

std::string CVNVideoMixer::descriptionForBufferFormat(platform::media::FourCharCode format) {
  switch (format) {
    case k2vuy: return "2vuy 8-bit";
    case kBGRA: return "BGRA";
    case kRGBA: return "RGBA";
    case kV210: return "yuv 10-bit";
    case kFormatNotSpecified: return "Format not specified";
    default: return std::to_string(static_cast<std::int32_t>(format));
  }
}

std::shared_ptr<OutputCompositor> CVNVideoMixer::runCompositor() const {
  const auto run = currentRun();
  return run ? run->compositor : nullptr;
}

void CVNVideoMixer::setShouldHoldBlackFrameInsteadOfLastFrame(bool value) {
  // Kept for the player of the next run, and passed on at once to the one now running.
  shouldHoldBlackFrameInsteadOfLastFrame_ = value;
  if (const auto player = mainQueuePlayer()) player->setShouldHoldBlackFrameInsteadOfLastFrame(value);
}

void CVNVideoMixer::setSelectedOutput(std::shared_ptr<pluginframework::CVNVideoOutput> output) {
  // Stored before setDisplayMode is called, because that reads the 16:9 setting from the selected
  // output. Passing null forgets the output but leaves the display mode as it was.
  selectedOutput_ = std::move(output);
  if (!selectedOutput_) return;
  setDisplayMode(selectedOutput_->selectedDisplayMode());
  if (selectedOutput_->keyingMode() != 0) changeGraphicContext([](auto& context) { context.setIsTransparent(true); });
}

void CVNVideoMixer::changeGraphicContext(const std::function<void(CVNGraphicContext&)>& change) {
  // The compositor is looked up once and held, so the one unlocked is the one that was locked even
  // if the run ends meanwhile. With no compositor running, the change is made without a lock.
  const auto compositor = runCompositor();
  if (compositor) compositor->lockRendering();
  change(graphicContext_);
  if (compositor) compositor->unlockRendering();
}

void CVNVideoMixer::setDisplayMode(const DisplayModeRef& mode) {
  std::int32_t width = mode ? mode->width() : 0;
  if (mode && selectedOutput_ && selectedOutput_->force169()) {
    if (mode->height() == 576) width = 1024;
    if (mode->height() == 486) width = 854;
  }
  {
    const std::lock_guard lock(displayModeLock_);
    // Compares pointers, and the stored mode is a private copy: handing back the result of
    // displayMode() changes nothing, while the output's own mode object is applied afresh.
    if (mode == displayMode_) return;
    std::shared_ptr<pluginframework::CVNDisplayMode> copy;
    // The copy carries the display width: items place their clips, and the compositor sizes the main player's
    // item, by it, and the context's projection then narrows that width into the output's pixels.
    if (mode) {
      copy = std::make_shared<pluginframework::CVNDisplayMode>(*mode);
      copy->setDisplayWidth(width);
    }
    displayMode_ = std::move(copy);
  }
  // A null mode clears the stored one, but the display width and the graphic context keep their
  // last values. The mode lock is released by now, so it is not held while waiting for the
  // compositor.
  if (!mode) return;
  displayWidth_ = width;
  changeGraphicContext([&](CVNGraphicContext& context) {
    context.setViewSize({static_cast<double>(width), static_cast<double>(mode->height())});
    context.setOutputSize({static_cast<double>(mode->width()), static_cast<double>(mode->height())});
    context.setHorizontalScrollValue(0);
    context.setVerticalScrollValue(0);
    context.setZoomValue(1);
    // A 720x576 mode shown as 16:9 has a view 1024 wide and an output 720 wide, so the zoom is
    // 1024 / 720, about 1.42. Without the 16:9 setting the two widths match and the zoom is 1.
    if (mode->width() > 0) context.setHorizontalZoomValue(static_cast<double>(width) / mode->width());
    context.updateProjectionMatrix();
  });
}

CVNVideoMixer::DisplayModeRef CVNVideoMixer::displayMode() const {
  const std::lock_guard lock(displayModeLock_);
  return displayMode_;
}

bool CVNVideoMixer::interlaced() const {
  const auto mode = displayMode();
  // With no display mode set the answer is interlaced.
  return !mode || mode->fieldDominance() != pluginframework::FieldDominance::Progressive;
}

std::shared_ptr<CVNVideoMixer::Run> CVNVideoMixer::currentRun() const {
  // Returns a shared copy taken under the lock, so a caller's run stays alive even if stopMixer
  // takes it out of run_ a moment later.
  const std::lock_guard lock(runLock_);
  return run_;
}

std::shared_ptr<queueplayer::CVNQueuePlayer> CVNVideoMixer::mainQueuePlayer() const {
  const auto run = currentRun();
  return run ? run->player : nullptr;
}

std::optional<std::string> CVNVideoMixer::fail(const std::string& message) const {
  // Logs the reason and hands it back, so that callers can report and leave in one statement; a
  // returned string means failure.
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, true, message);
  return message;
}

void CVNVideoMixer::setupSilenceBuffers(std::uint32_t bytesPerFrame) {
  // Silence is sized for the longest frame, and the ring holds 13 of those (13 x 2002 = 26026). At
  // 8 bytes an audio frame that is 16,016 and 208,208 bytes.
  silenceAudioBuffer_ = std::make_shared<std::vector<std::uint8_t>>(std::size_t{kSilenceFrames} * bytesPerFrame, 0);
  const std::uint64_t ringBytes = kAudioRingFrames * bytesPerFrame;
  // The ring is kept from run to run while its size fits. A new one does not disturb an earlier
  // run that still holds the old.
  if (!circularAudioBuffer_ || circularAudioBuffer_->byteCapacity() != ringBytes)
    circularAudioBuffer_ = std::make_shared<media::CVNCircularBuffer>("VideMixer", ringBytes);
}

std::optional<std::string> CVNVideoMixer::startMixer() {
  if (isRunning()) return fail("VideoMixer must be stopped before starting it again");
  if (!selectedOutput_) return fail("No selected output");
  if (!mainQueueDelegate_.load()) return fail("Video Mixer has no Delegate for MainQueue");
  const auto* engine = delegate_.load();
  const auto asbd = engine ? engine->engineASBD() : platform::media::AudioStreamBasicDescription{};
  // A zero format would give frames without room for their audio.
  if (asbd.bytesPerFrame == 0) return fail("VideoMixer: the engine audio format is not set");

  setupSilenceBuffers(asbd.bytesPerFrame);
  // Taken again from the output at each start, since its selected mode may have changed after
  // setSelectedOutput.
  setDisplayMode(selectedOutput_->selectedDisplayMode());
  const auto keying = selectedOutput_->keyingMode();
  // Keying modes 1 and 2 follow the output's own setting; with any other mode the context is set
  // to premultiplied alpha.
  const bool premultiplied = keying == 1 || keying == 2 ? selectedOutput_->premultipliedAlpha() : true;
  changeGraphicContext([premultiplied](auto& context) { context.setPremultipliedAlpha(premultiplied); });
  const auto mode = displayMode();
  if (!mode) return fail("DisplayMode Invalid");
  // The picture buffers use the mode's real width, not the display width: 720 for a 720x576 mode,
  // even where the items are laid out 1024 wide.
  textureWidth_ = mode->width();
  textureHeight_ = mode->height();
  bufferFormat_ = selectedOutput_->bufferFormat();
  // BGRA and RGBA have an alpha channel and the two YUV formats do not. This replaces the
  // transparency that setSelectedOutput may have set for a keying output.
  const bool transparent = bufferFormat_ == kRGBA || bufferFormat_ == kBGRA;
  changeGraphicContext([transparent](auto& context) { context.setIsTransparent(transparent); });
  // Refused at start: pictures the rendering path cannot fill would all go out black.
  if (textureWidth_ < 1 || textureHeight_ < 1 || !rendersBufferFormat(bufferFormat_))
    return fail("Invalid DisplayMode/BufferFormat: " + pluginframework::CVNDisplayMode::descriptionForDisplayMode(mode.get()) +
                " " + descriptionForBufferFormat(bufferFormat_));

  auto run = std::make_shared<Run>();
  run->displayMode = mode;
  run->output = selectedOutput_;
  run->nextRenderTime = platform::media::MediaTime::make(0, mode->timeScale());
  run->silence = silenceAudioBuffer_;
  run->audioRing = circularAudioBuffer_;
  run->audioBytesPerFrame = asbd.bytesPerFrame;
  run->audioFormat = asbd;
  // Room for the longest frame is taken once here, so collecting a frame's sound up to that length
  // need not allocate.
  run->frameAudio.reserve(std::size_t{kSilenceFrames} * asbd.bytesPerFrame);
  // The run is not published yet and isRunning_ is still false, so a failed setup leaves the mixer
  // stopped and another start can be tried.
  if (const auto error = setUpRun(run)) return fail(*error);

  {
    const std::lock_guard lock(processingFrameCountLock_);
    // A render that outlived the last stop's drain may have left the count above zero.
    processingFrameCount_ = 0;
  }
  onAirLoss_.outputStarts(run->output->latePullCount(), run->output->heldBackSlotCount());
  {
    const std::lock_guard lock(runLock_);
    run_ = run;
  }
  // Set after run_ is published, so a thread that sees the mixer running also finds a run, until a
  // stop begins.
  isRunning_ = true;

  raisePriorityOfFramePathThread(*renderingQueue_);
  raisePriorityOfFramePathThread(*run->player->playerItemDelegateDispatchQueue());

  // Prime the queue; a render that cannot finish within the limit fails the start.
  const int primed = primedFramesFor(*mode);
  // All the renders are started before the first wait. At 50 fps that is six renders, then six
  // waits, each with its own time limit.
  for (int i = 0; i < primed; ++i) renderNextFrame();
  for (int i = 0; i < primed; ++i) {
    if (!run->renderingSemaphore.wait(kPrimingTimeout)) {
      // The mixer already counts as running here, so it has to be stopped properly; otherwise the
      // next start would be refused.
      stopMixer();
      return fail("VideoMixer: the first frames could not be rendered in time");
    }
  }
  // The waits above used up one signal per finished frame. Giving them back leaves the semaphore
  // counting the primed frames as ready.
  for (int i = 0; i < primed; ++i) run->renderingSemaphore.signal();
  return std::nullopt;
}

std::optional<std::string> CVNVideoMixer::setUpRun(const std::shared_ptr<Run>& run) {
  const auto& mode = *run->displayMode;
  platform::media::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = bufferFormat_;
  attributes.width = static_cast<std::size_t>(textureWidth_);
  attributes.height = static_cast<std::size_t>(textureHeight_);
  attributes.shareable = true;
  // The pool and the empty picture share the output's format and size.
  if (platform::media::PixelBufferPool::create(attributes, &run->pool) != platform::media::kCVReturnSuccess)
    return "Unable to create Pixel Buffer Pool";
  platform::media::CVReturn status = platform::media::kCVReturnSuccess;
  run->emptyPixelBuffer = CVNEngineBase::createEmptyPixelBufferWithSize(
      {static_cast<double>(textureWidth_), static_cast<double>(textureHeight_)}, bufferFormat_, true, &status);
  if (!run->emptyPixelBuffer) {
    char message[96];
    std::snprintf(message, sizeof message, "VideoMixer: Error: Failed to create empty pixelBuffer with err: %i", status);
    return std::string(message);
  }
  const auto zero = pluginframework::CVNTimeValue::initWithFrameNumber(0, mode.frameRate(), true);
  run->emptyTimecode = zero.createTimecodeSampleBufferWithPTS(platform::media::MediaTime::make(0, mode.timeScale()),
                                                              zero.createTimecodeFormatDescription());

  run->player = queueplayer::CVNQueuePlayer::create("MainQueue");
  run->player->setShouldHoldBlackFrameInsteadOfLastFrame(shouldHoldBlackFrameInsteadOfLastFrame_);
  if (metalAPIEnabled_) {
    // The GPU path draws with the host's compositor, or with what a renderer handed in makes.
    std::string reason = "the host gave no graphics compositor";
    // A renderer factory takes the place of the host's compositor, which is then not asked for.
    // With neither, no device is looked for, and `reason` keeps its first text for the log below.
    const auto compositor = rendererFactory_ || !graphicsSeam_ ? nullptr : graphicsSeam_->outputCompositor();
    if (compositor || rendererFactory_) run->gpuDevice = render::systemGpuDevice(&reason);
    if (run->gpuDevice) {
      run->compositor = compositor;
    } else {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          0, true, "VideoMixer: Error: no GPU (%s); this run takes the CPU path", reason.c_str());
    }
  }
  // Follows the device actually found rather than the setting, so a run that fell back to the CPU
  // path is not told to use the GPU.
  run->player->setMetalAPIEnabled(run->gpuDevice != nullptr);
  // The raster the GPU pull places its items in.
  if (run->gpuDevice) run->player->setRenderingSize({double(displayWidth_), double(textureHeight_)});
  run->player->setOutputDisplayMode(run->displayMode);
  run->player->setTransitionFactory(
      [](const platform::Dictionary& dictionary, const items::StartTransitionContext& context) {
        return items::transitionFromDictionary(dictionary, context);
      });
  // The weak pointer goes along with the raw one because the player can outlive the mixer.
  run->player->setDataSource(this, weak_from_this());
  run->player->setDelegate(this, weak_from_this());

  // Without a factory, a device is looked for only when the host gave a compositor, so the second
  // branch can use run->compositor without testing it.
  if (rendererFactory_) {
    run->renderer = rendererFactory_(*run->player);
  } else if (run->gpuDevice) {
    // The host's compositor outlives runs: each starts with its clock still, as a new one's would, until the
    // engine resumes it once the output runs.
    run->compositor->setIsPaused(true);
    run->compositor->setMainSource(run->player);
    run->compositor->setOutputDisplayMode(run->displayMode, bufferFormat_, run->audioFormat);
    run->renderer = std::make_unique<GpuFrameRenderer>(run->gpuDevice, run->player, run->compositor, graphicContext_);
  } else {
    run->renderer = std::make_unique<QueuePlayerPixelRenderer>(run->player);
  }
  std::string error;
  // The last step that can fail; its reason goes back to startMixer, which logs it.
  if (!run->renderer->prepare({run->displayMode, bufferFormat_, run->pool}, &error)) return error;
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      2, false, "%s", renderPathDescription(run->gpuDevice ? run->gpuDevice->device().get() : nullptr).c_str());
  return std::nullopt;
}

std::optional<std::string> CVNVideoMixer::stopMixer() {
  if (!isRunning()) return fail("VideoMixer must be started before to be stopped");
  // Cleared before the drain, so startPlayback already refuses while the remaining renders finish.
  isRunning_ = false;
  if (!drainRenders())
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, true, "VideoMixer: Warning: renders still in flight after 2 s; stopping without them");

  std::shared_ptr<Run> run;
  {
    const std::lock_guard lock(runLock_);
    // From here currentRun() gives nothing, and playback calls find no player; the local pointer
    // keeps the run alive for the rest of the stop.
    run = std::move(run_);
  }
  {
    std::lock_guard guard(run->graphicsPreparationLock);
    // Set under the lock, so the stop waits for whoever holds it, and whoever takes it later sees
    // the run as stopped.
    run->stopped = true;
  }
  run->renderingSemaphore.wait(platform::Clock::Duration::zero());
  run->player->stopPlayback();
  // Each returns once the player's calls under way into the mixer have ended: the
  // player outlives the stop (its items may still report in) but no longer
  // reaches the mixer or, through it, the host.
  run->player->setDataSource(nullptr);
  run->player->setDelegate(nullptr);
  // A render that outlived the drain still holds the run; it releases the renderer then.
  renderingQueue_->async([run] { run->renderer->release(); });
  // The output is forgotten with the run, so setSelectedOutput must be called again before the
  // next start. The display mode and the audio ring stay.
  selectedOutput_.reset();
  bufferFormat_ = kFormatNotSpecified;
  textureWidth_ = 0;
  textureHeight_ = 0;
  silenceAudioBuffer_.reset();
  if (run->compositor) run->compositor->stop();
  return std::nullopt;
}

bool CVNVideoMixer::drainRenders() {
  // Two waits, each with its own limit: first the tasks already posted to the rendering queue get
  // to run, then the frames still counted as being processed must finish. Only the count decides
  // the result, not whether the first wait ran out.
  renderingQueue_->sync([] {}, kStopDrainTimeout);
  std::unique_lock lock(processingFrameCountLock_);
  return platform::Clock::current().waitFor(lock, processingFramesDone_, kStopDrainTimeout,
                                            [this] { return processingFrameCount_ == 0; });
}

void CVNVideoMixer::processingFrameDone() {
  const std::lock_guard lock(processingFrameCountLock_);
  // A render left over from an earlier run can report in after startMixer has reset the count. The
  // test for zero keeps the unsigned count from wrapping round, which would make the next drain
  // time out.
  if (processingFrameCount_ > 0 && --processingFrameCount_ == 0) processingFramesDone_.notify_all();
}

bool CVNVideoMixer::startPlayback() {
  const auto player = mainQueuePlayer();
  if (!isRunning() || !player) return false;
  player->startPlayback();
  return true;
}

void CVNVideoMixer::pausePlayback() {
  if (const auto player = mainQueuePlayer()) player->pause();
}

void CVNVideoMixer::resumePlayback() {
  if (const auto player = mainQueuePlayer()) player->play();
}

void CVNVideoMixer::stopPlayback() {
  const auto player = mainQueuePlayer();
  if (!player) return;
  player->stopPlayback();
  // A play or cue right after the stop can come before the player has had a frame to stop on, and then it
  // never reports Stopped. Behind the stop on the player's queue, the stopped show's clip preparations are
  // posted before this and the next show's after it.
  if (!graphicsSeam_) return;
  // Goes through the player's queue to keep its place behind the stop, then on to the main queue
  // to make the call. Both tasks hold the seam itself, so they do not need the mixer to be alive.
  player->playerItemDelegateDispatchQueue()->async([seam = graphicsSeam_] {
    platform::DispatchQueue::main().async([seam] { seam->mainPlayerStopped(); });
  });
}

void CVNVideoMixer::pauseResume() {
  const auto player = mainQueuePlayer();
  if (!player) return;
  // Any status other than playing, not just paused, leads to play().
  if (player->playbackStatus() == queueplayer::kQueuePlayerPlaying)
    player->pause();
  else
    player->play();
}

void CVNVideoMixer::stepForward() {
  if (const auto player = mainQueuePlayer()) player->stepForward();
}

double CVNVideoMixer::diskPerformanceRatio() const {
  const auto player = mainQueuePlayer();
  return player ? player->diskPerformanceRatio() : 0.0;
}

double CVNVideoMixer::decompressionPerformanceRatio() const {
  const auto player = mainQueuePlayer();
  return player ? player->decompressionPerformanceRatio() : 0.0;
}

double CVNVideoMixer::transferPerformanceRatio() const {
  // Reads from the selected output, not the run, so it falls to 0 once stopMixer has dropped the
  // output.
  return selectedOutput_ ? selectedOutput_->transferPerformanceRatio() : 0.0;
}

double CVNVideoMixer::renderingPerformanceRatio() {
  // The mode is fetched before performanceSync_ is taken, so the two locks are not nested.
  const auto mode = displayMode();
  const std::lock_guard lock(performanceSync_);
  if (!mode || mode->frameRate() <= 0.0 || renderingPerformanceCpt_ == 0) return 0.0;
  // Total render time over the time those frames last: 50 renders taking 0.5 s together at 50 fps
  // give 0.5 x 50 / (1 x 50) = 0.5, half of each frame's time on average.
  const double ratio = renderingPerformanceElapsedTime_ * mode->timeScale() /
                       (static_cast<double>(mode->frameDuration()) * renderingPerformanceCpt_);
  // Reading starts a new measurement, so two callers polling this would each see only the frames
  // since the other's read.
  renderingPerformanceCpt_ = 0;
  renderingPerformanceElapsedTime_ = 0.0;
  return ratio;
}

}  // namespace engine::mixer
