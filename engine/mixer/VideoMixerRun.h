#pragma once
// What one run of the video mixer renders with: made by startMixer, dropped
// by stopMixer. Every render and pull holds it, so what they use lives until
// the last of them is done, even when a stop gives up waiting for one.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/mixer/CVNVideoMixer.h"
#include "engine/mixer/ClipGraphicsWaits.h"
#include "engine/render/Device.h"
#include "media/buffers/CVNCircularBuffer.h"
#include "platform/media/PixelBufferPool.h"

namespace engine::mixer {

struct CVNVideoMixer::Run {
  std::shared_ptr<queueplayer::CVNQueuePlayer> player;
  std::unique_ptr<render::FrameRenderer> renderer;
  // What the GPU path draws with; its sound joins the main player's and it
  // gives the frames' captions. None on the CPU path.
  std::shared_ptr<OutputCompositor> compositor;
  // The GPU a run of the GPU path draws with; none on the CPU path.
  std::shared_ptr<render::Device> gpuDevice;
  // The main player's clips until what their graphics show is ready (with a compositor only).
  ClipGraphicsWaits clipGraphics;
  // Held through each clip's graphics preparation (on the main queue): once the stop has marked the run
  // stopped none is under way, and the projects' stop after it lets go of all they made ready.
  std::mutex graphicsPreparationLock;
  bool stopped = false;  // guarded by graphicsPreparationLock
  std::shared_ptr<pluginframework::CVNVideoOutput> output;
  DisplayModeRef displayMode;
  std::shared_ptr<platform::media::PixelBufferPool> pool;
  std::shared_ptr<platform::media::PixelBuffer> emptyPixelBuffer;
  platform::media::SampleBufferRef emptyTimecode;
  std::shared_ptr<std::vector<std::uint8_t>> silence;
  std::shared_ptr<media::CVNCircularBuffer> audioRing;
  std::uint32_t audioBytesPerFrame = 0;
  platform::media::AudioStreamBasicDescription audioFormat{};
  platform::Semaphore renderingSemaphore{0};

  // Finished frames, oldest first; each entry keeps its picture, audio,
  // captions and timecode in step.
  std::mutex audioVideoClosedCaptionBuffersLock;
  std::deque<MixerFrame> finishedFrames;  // guarded by audioVideoClosedCaptionBuffersLock
  // Frames started and not finished, oldest first: the GPU may be making
  // several pictures at once. Each moves on to finishedFrames once its
  // picture and its sound are both in, which keeps the frames in order.
  struct FrameInFlight {
    MixerFrame frame;
    bool pictureIn = false;
    bool soundIn = false;
  };
  std::deque<FrameInFlight> framesInFlight;  // guarded by audioVideoClosedCaptionBuffersLock
  // The output's next slot: frames handed out so far, black ones and slots
  // the output left out too. The audio cadence follows it.
  std::uint64_t handedOut = 0;  // guarded by audioVideoClosedCaptionBuffersLock

  // Something played in the newest frame made (set on the rendering queue).
  std::atomic<bool> newestFramePlaying{false};

  // On the rendering queue only: one frame's sound before it goes into the ring.
  std::vector<std::uint8_t> frameAudio;

  // On the rendering queue only.
  std::int64_t frameCpt = 0;
  platform::media::MediaTime nextRenderTime{};

  platform::Clock::Duration frameDuration() const;
  // The audio frames the output takes with the frame it is handed `slot`th.
  std::uint32_t audioFramesForSlot(std::uint64_t slot) const;
};

}  // namespace engine::mixer
