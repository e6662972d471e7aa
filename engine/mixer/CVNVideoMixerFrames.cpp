// The per-frame path: renders on the rendering queue, hand-out on the output's thread.

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/mixer/CVNVideoMixer.h"
#include "engine/mixer/FrameAudioMix.h"
#include "engine/mixer/VideoMixerRun.h"
#include "foundation/log/CVNLogController.h"

namespace engine::mixer {
namespace {

constexpr auto kWaitWarningThreshold = std::chrono::milliseconds(10);
constexpr auto kBlackLogInterval = std::chrono::seconds(1);

double secondsOf(platform::Clock::Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

void CVNVideoMixer::renderNextFrame() {
  const auto run = currentRun();
  if (!isRunning() || !run) return;
  {
    const std::lock_guard lock(processingFrameCountLock_);
    ++processingFrameCount_;
  }
  const bool queued = renderingQueue_->async([weak = weak_from_this(), run] {
    if (const auto self = weak.lock()) self->render(run);
  });
  if (!queued) processingFrameDone();
}

void CVNVideoMixer::render(const std::shared_ptr<Run>& run) {
  const auto started = platform::Clock::current().now();
  const auto& mode = *run->displayMode;

  // The slot this frame will be handed out in: only a black frame or a slot
  // the output leaves out before then moves it on, and then its sound is
  // fitted when it is handed out.
  std::uint64_t slot = 0;
  Run::FrameInFlight* entry = nullptr;  // stays in place until both its halves are in
  {
    const std::lock_guard lock(run->audioVideoClosedCaptionBuffersLock);
    slot = run->handedOut + run->finishedFrames.size() + run->framesInFlight.size();
    entry = &run->framesInFlight.emplace_back();
  }
  const std::uint64_t repeatsBefore = run->player->repeatedFrameCount();
  run->renderer->renderFrameAsync(run->frameCpt, [mixer = weak_from_this(), run, entry](auto picture) {
    {
      const std::lock_guard lock(run->audioVideoClosedCaptionBuffersLock);
      // A frame that could not be made goes out black, so the output never waits on it.
      entry->frame.picture = picture ? std::move(picture) : run->emptyPixelBuffer;
      entry->pictureIn = true;
    }
    finishFramesMade(mixer, *run);
  });
  // Its sound and captions are those of the frame just encoded.
  MixerFrame sound;
  const std::uint32_t audioFrames = run->audioFramesForSlot(slot);
  collectAudioAndCaptions(*run, audioFrames, &sound);
  // The picture was stepped before the sound was taken.
  sound.repeatedPictures = static_cast<std::uint32_t>(run->player->repeatedFrameCount() - repeatsBefore);
  run->newestFramePlaying.store(sound.playing);
  {
    const std::lock_guard lock(run->audioVideoClosedCaptionBuffersLock);
    putFrameAudioInRing(*run, audioFrames, &sound);
    sound.picture = std::move(entry->frame.picture);
    entry->frame = std::move(sound);
    entry->soundIn = true;
  }
  finishFramesMade(weak_from_this(), *run);

  run->nextRenderTime = run->nextRenderTime + mode.frameDurationAsCMTime();
  {
    const std::lock_guard lock(performanceSync_);
    renderingPerformanceElapsedTime_ += secondsOf(platform::Clock::current().now() - started);
    ++renderingPerformanceCpt_;
  }
  ++run->frameCpt;
}

void CVNVideoMixer::finishFramesMade(const std::weak_ptr<CVNVideoMixer>& mixer, Run& run) {
  std::size_t finished = 0;
  {
    const std::lock_guard lock(run.audioVideoClosedCaptionBuffersLock);
    while (!run.framesInFlight.empty() && run.framesInFlight.front().pictureIn && run.framesInFlight.front().soundIn) {
      run.finishedFrames.push_back(std::move(run.framesInFlight.front().frame));
      run.framesInFlight.pop_front();
      ++finished;
    }
  }
  const auto self = mixer.lock();
  for (; finished > 0; --finished) {
    run.renderingSemaphore.signal();
    if (self) self->processingFrameDone();
  }
}

void CVNVideoMixer::collectAudioAndCaptions(Run& run, std::uint32_t audioFrames, MixerFrame* frame) {
  run.frameAudio.resize(std::size_t{audioFrames} * run.audioBytesPerFrame);
  queueplayer::QueuePlayerFrameData data = run.player->nextFrameData(audioFrames);
  frame->playing = data.playing;
  mixFrameAudio(data.audio, run.audioFormat, audioFrames, run.frameAudio.data());
  frame->closedCaption = std::move(data.closedCaption);
  if (run.compositor) {
    // The graphics' sound of the frame just drawn, sample for sample over the clips'.
    std::uint32_t size = 0;
    if (const std::uint8_t* graphics = run.compositor->nextAudioSamples(audioFrames, &size))
      addFrameAudio(graphics, size, run.audioFormat, audioFrames, run.frameAudio.data());
    run.compositor->lockRendering();
    frame->closedCaption = run.compositor->nextClosedCaptionSampleBuffer(std::move(frame->closedCaption));
    run.compositor->unlockRendering();
  }
  frame->timecode = data.timecode ? std::move(data.timecode) : run.emptyTimecode;
}

// The frame's slot moved on after its sound was taken: one audio frame more
// or fewer. The last one is repeated or dropped, once, next to a black frame
// or a left-out slot; the fitted sound goes into the ring like a frame's.
void CVNVideoMixer::fitFrameAudioToSlot(Run& run, std::uint64_t slot, MixerFrame* frame) {
  const std::uint32_t wanted = run.audioFramesForSlot(slot);
  const std::uint32_t taken = frame->audioFrameCount;
  if (wanted == taken || !frame->audio) return;
  const std::size_t bytesPerFrame = run.audioBytesPerFrame;
  std::uint8_t* fitted = run.audioRing->getWritePointer();
  std::memcpy(fitted, frame->audio, std::size_t{std::min(taken, wanted)} * bytesPerFrame);
  for (std::uint32_t at = taken; at < wanted && taken > 0; ++at)
    std::memcpy(fitted + std::size_t{at} * bytesPerFrame, fitted + std::size_t{taken - 1} * bytesPerFrame, bytesPerFrame);
  handOutRingAudio(run, wanted, frame);
}

void CVNVideoMixer::putFrameAudioInRing(Run& run, std::uint32_t audioFrames, MixerFrame* frame) {
  std::memcpy(run.audioRing->getWritePointer(), run.frameAudio.data(),
              std::min<std::uint64_t>(run.frameAudio.size(), run.audioRing->byteCapacity()));
  handOutRingAudio(run, audioFrames, frame);
}

// Each frame's audio is written into the ring and handed out from it, so it
// stays readable while the next frames are written.
void CVNVideoMixer::handOutRingAudio(Run& run, std::uint32_t audioFrames, MixerFrame* frame) {
  const auto size = std::min<std::uint64_t>(std::uint64_t{audioFrames} * run.audioBytesPerFrame, run.audioRing->byteCapacity());
  run.audioRing->advanceWritePointer(size);
  frame->audio = run.audioRing->getReadPointer();
  run.audioRing->advanceReadPointer(size);
  frame->audioFrameCount = audioFrames;
  frame->audioOwner = run.audioRing;
}

bool CVNVideoMixer::copyNextPixelBuffer(MixerFrame* frame, FrameWait wait) {
  *frame = MixerFrame{};
  const auto run = currentRun();
  if (!run) return false;

  auto& clock = platform::Clock::current();
  const auto started = clock.now();
  // After that the output gets black rather than a frame too late for its slot.
  const platform::Clock::Duration longest =
      wait == FrameWait::ForFrame ? platform::Clock::Duration(kLongestWaitForFrame)
                                  : std::max<platform::Clock::Duration>(2 * run->frameDuration(), kShortestWaitBeforeBlack);
  const bool ready = run->renderingSemaphore.wait(longest);
  const auto waited = clock.now() - started;
  if (ready && waited > kWaitWarningThreshold)
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        2, false, "VideoMixer: Warning: Had to wait %0.6fs", secondsOf(waited));
  std::optional<std::uint64_t> blackSlot;
  {
    const std::lock_guard lock(run->audioVideoClosedCaptionBuffersLock);
    if (!ready || run->finishedFrames.empty()) {
      blackSlot = run->handedOut;
    } else {
      *frame = std::move(run->finishedFrames.front());
      run->finishedFrames.pop_front();
      fitFrameAudioToSlot(*run, run->handedOut, frame);
    }
    ++run->handedOut;
  }
  if (blackSlot) {
    handOutBlack(*run, *blackSlot, frame);
    return true;
  }
  onAirLoss_.handedOut({.black = frame->picture == run->emptyPixelBuffer,
                        .playing = frame->playing,
                        .repeatedPictures = frame->repeatedPictures});
  renderNextFrame();
  return true;
}

void CVNVideoMixer::outputWillPullSlot(std::uint64_t slot) {
  const auto run = currentRun();
  if (!run) return;
  onAirLoss_.outputPulls(slot, run->output->latePullCount(), run->output->heldBackSlotCount());
  const std::lock_guard lock(run->audioVideoClosedCaptionBuffersLock);
  run->handedOut = slot;
}

// No render is started for a black frame: the late one still counts towards the frames kept ahead.
void CVNVideoMixer::handOutBlack(const Run& run, std::uint64_t slot, MixerFrame* frame) {
  frame->picture = run.emptyPixelBuffer;
  frame->audio = run.silence->data();
  // Silence of this slot's own length keeps the cadence of the frames after it.
  frame->audioFrameCount = std::min(run.audioFramesForSlot(slot), kSilenceFrames);
  frame->audioOwner = run.silence;
  frame->closedCaption = nullptr;
  frame->timecode = nullptr;
  // Whether something plays is known of the frames made, the newest the nearest.
  frame->playing = run.newestFramePlaying.load();
  onAirLoss_.handedOut({.black = true, .sentForWant = true, .playing = frame->playing});

  const auto now = platform::Clock::current().now();
  std::uint64_t blackFrames = 0;
  {
    const std::lock_guard lock(performanceSync_);
    ++blackFramesSent_;
    ++blackFramesSinceLog_;
    if (now - lastBlackLog_ < kBlackLogInterval) return;
    lastBlackLog_ = now;
    blackFrames = std::exchange(blackFramesSinceLog_, 0);
  }
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      0, true, "VideoMixer: Error: no frame ready in time; %llu black frame(s) sent",
      static_cast<unsigned long long>(blackFrames));
}

std::uint64_t CVNVideoMixer::blackFramesSent() const {
  const std::lock_guard lock(performanceSync_);
  return blackFramesSent_;
}

std::uint64_t CVNVideoMixer::repeatedFramesSent() const {
  const auto run = currentRun();
  return run ? run->player->repeatedFrameCount() : 0;
}

}  // namespace engine::mixer
