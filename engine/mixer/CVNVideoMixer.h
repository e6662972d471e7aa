#pragma once
// The video mixer: makes the engine's output frames. It keeps about 120 ms of
// finished frames (picture, audio, captions, timecode) ahead of the output,
// never fewer than three; each pull hands out the oldest and starts one
// render, so the output's clock paces rendering and a frame leaves that many
// pulls after its render began. It owns
// the main queue player ("MainQueue") for a run, is its data source (items
// from the host's delegate, live inputs checked) and turns its events into
// engine status changes and host calls.
//
// Lives on: the output's thread pulls; renders run on the serial
// "com.dirarovazovo.videoMixer.renderingQueue"; data source and queue player
// events on the player's queue; host calls posted to the main queue, in
// order. Start and stop from one control thread at a time. Every wait is
// bounded on platform::Clock: a pull waits two frame durations or 80 ms,
// whichever is longer, then sends black, priming waits 1 s a frame, the stop drain 2 s, and the stop's wait for
// its player's calls under way 2 s: once stopped, the player calls neither the
// mixer nor its host. Made with create(): posted tasks and the player hold the
// mixer weakly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/CVNEngineDelegate.h"
#include "engine/graphicsservices/GraphicsSeam.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "engine/mixer/CVNVideoMixerDelegate.h"
#include "engine/mixer/OnAirLossCount.h"
#include "engine/queueplayer/CVNQueuePlayer.h"
#include "platform/gpu/Device.h"
#include "platform/media/AudioFormat.h"
#include "engine/render/FrameRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "pluginframework/CVNVideoOutput.h"

namespace engine::mixer {

inline constexpr platform::media::FourCharCode kFormatNotSpecified = 0x5231324D;  // 'R12M'
// The finished frames kept ahead of the output cover this much of it, so a
// stall that long behind other load costs no slot at any rate; a slow rate
// still keeps the minimum.
inline constexpr auto kPrimedOutputDuration = std::chrono::milliseconds(120);
inline constexpr int kMinimumPrimedFrames = 3;
// The most audio one video frame carries, and the ring's size in frames.
inline constexpr std::uint32_t kSilenceFrames = 2002;
inline constexpr std::uint64_t kAudioRingFrames = 26026;
// Disabled or stopped live inputs skipped in one request before giving up.
inline constexpr int kMaxSkippedLiveItems = 64;
// The first frames also compile the GPU path's programs, which a software
// rasteriser on a busy machine takes seconds over; refusing the start for that
// would leave the channel off air. Still bounded: a render that never ends fails it.
inline constexpr auto kPrimingTimeout = std::chrono::seconds(10);
// A pull waits at least this long before black: an output holds about 100 ms
// of frames ahead of air, so a frame ready within it still makes its slot.
inline constexpr auto kShortestWaitBeforeBlack = std::chrono::milliseconds(80);
// An output off its clock (paced or free-running) has no slot to miss and
// waits for every frame; black only when a render never ends.
inline constexpr auto kLongestWaitForFrame = std::chrono::seconds(10);
// How long a pull waits for its frame: until its slot, or for the frame itself.
enum class FrameWait { UntilSlot, ForFrame };
inline constexpr auto kStopDrainTimeout = std::chrono::seconds(2);

// Whole frames of `mode` covering kPrimedOutputDuration, at least kMinimumPrimedFrames.
int primedFramesFor(const pluginframework::CVNDisplayMode& mode);

struct MixerFrame {
  std::shared_ptr<platform::media::PixelBuffer> picture;
  const std::uint8_t* audio = nullptr;  // stays readable until later frames wrap the ring
  std::uint32_t audioFrameCount = 0;
  platform::media::SampleBufferRef closedCaption;  // null when the frame has none
  platform::media::SampleBufferRef timecode;
  // Keeps `audio` valid for as long as the frame is held, even past a stop.
  std::shared_ptr<const void> audioOwner;
  // For the output's loss count: something played in the frame (a clip or a
  // live input on air), and the pictures of it a clip repeated for want of a new one.
  bool playing = false;
  std::uint32_t repeatedPictures = 0;
};

class CVNVideoMixer final : public queueplayer::CVNQueuePlayerDataSource,
                            public queueplayer::CVNQueuePlayerDelegate,
                            public std::enable_shared_from_this<CVNVideoMixer> {
 public:
  using DisplayModeRef = std::shared_ptr<const pluginframework::CVNDisplayMode>;
  // Builds the renderer of a run over its queue player; the default hands on
  // the player's own pixel buffers.
  using RendererFactory = std::function<std::unique_ptr<render::FrameRenderer>(queueplayer::CVNQueuePlayer&)>;
  // Builds each item the data source accepts; the default makes a clip item.
  using ItemFactory = std::function<std::shared_ptr<items::CVNMediaQueuePlayerItem>()>;

  static std::shared_ptr<CVNVideoMixer> create();
  ~CVNVideoMixer() override;
  CVNVideoMixer(const CVNVideoMixer&) = delete;
  CVNVideoMixer& operator=(const CVNVideoMixer&) = delete;

  static bool isBufferFormatAccepted(platform::media::FourCharCode format);
  // Whether this mixer's rendering path fills `format`: 'v210' only the GPU path makes.
  bool rendersBufferFormat(platform::media::FourCharCode format) const;
  static std::string descriptionForBufferFormat(platform::media::FourCharCode format);

  // Plain setters: before start. The delegates are not owned and outlive the mixer.
  void setDelegate(CVNVideoMixerDelegate* delegate) { delegate_ = delegate; }
  void setMainQueueDelegate(CVNEngineDelegate* delegate) { mainQueueDelegate_ = delegate; }
  // The graphics layer: its compositor draws the GPU path's frames (without
  // one, or without a GPU, the run takes the CPU path) and its projects
  // follow the clips that go on air.
  void setGraphicsSeam(std::shared_ptr<GraphicsSeam> graphics) { graphicsSeam_ = std::move(graphics); }
  const std::shared_ptr<GraphicsSeam>& graphicsSeam() const { return graphicsSeam_; }
  // The compositor the running GPU path draws with; none on the CPU path or when stopped.
  std::shared_ptr<OutputCompositor> runCompositor() const;
  void setShouldHoldBlackFrameInsteadOfLastFrame(bool value);
  void setDebugOutputKeyOnly(bool value) { debugOutputKeyOnly_ = value; }
  void setMetalAPIEnabled(bool value) { metalAPIEnabled_ = value; }
  bool metalAPIEnabled() const { return metalAPIEnabled_; }
  bool debugOutputKeyOnly() const { return debugOutputKeyOnly_; }
  void setRendererFactory(RendererFactory factory) { rendererFactory_ = std::move(factory); }
  void setItemFactory(ItemFactory factory) { itemFactory_ = std::move(factory); }
  // The context the output is drawn in.
  const CVNGraphicContext& graphicContext() const { return graphicContext_; }
  // Applies `change` to it between two frames: under the rendering lock of
  // the compositor drawing the output, from any thread.
  void changeGraphicContext(const std::function<void(CVNGraphicContext&)>& change);

  // Stores the output and takes its display mode; nullptr forgets it.
  void setSelectedOutput(std::shared_ptr<pluginframework::CVNVideoOutput> output);
  // Keeps a copy of the mode, given the display width, and sizes the graphic
  // context; the display width is 1024 (576 lines) or 854 (486 lines) when
  // the output asks for 16:9.
  void setDisplayMode(const DisplayModeRef& mode);
  DisplayModeRef displayMode() const;
  std::int32_t displayWidth() const { return displayWidth_; }
  bool interlaced() const;
  platform::media::FourCharCode bufferFormat() const { return bufferFormat_; }
  bool isRunning() const { return isRunning_.load(); }
  std::shared_ptr<queueplayer::CVNQueuePlayer> mainQueuePlayer() const;

  // None on success, else the reason (also logged).
  std::optional<std::string> startMixer();
  std::optional<std::string> stopMixer();

  // The oldest finished frame, and one render started. Waits at most two
  // frame durations or kShortestWaitBeforeBlack, whichever is longer (for the
  // frame itself: kLongestWaitForFrame); then black, silence and no
  // captions. False only when the mixer is not running.
  bool copyNextPixelBuffer(MixerFrame* frame, FrameWait wait = FrameWait::UntilSlot);
  void renderNextFrame();
  // The output's next pull fills its slot `slot`. Slots it left out (a pull
  // held back past its air time) move the audio cadence on as black frames
  // do, so each frame still carries the sound count of the slot it fills;
  // they and a late answer before them go to the loss on air, as the
  // output counted them.
  void outputWillPullSlot(std::uint64_t slot);

  bool startPlayback();
  void pausePlayback();
  void resumePlayback();
  // The main player stops (or holds a Hold clip's last frame), and the graphics seam lets go of what its
  // clips were given.
  void stopPlayback();
  void pauseResume();
  void stepForward();

  double diskPerformanceRatio() const;
  double decompressionPerformanceRatio() const;
  double transferPerformanceRatio() const;
  // The mean render time as a fraction of a frame since the last read; 0 without frames.
  double renderingPerformanceRatio();
  // Black frames handed out because no frame was ready in time, since creation.
  std::uint64_t blackFramesSent() const;
  // Frames of this run whose picture repeated for want of a new one.
  std::uint64_t repeatedFramesSent() const;
  // What the output lost on air while something played, since creation.
  OnAirLossCount::Counts lostOnAir() const { return onAirLoss_.counts(); }

  // Queue player data source and delegate (on the player's queue).
  std::shared_ptr<items::CVNQueuePlayerItem> nextItemForQueuePlayer(queueplayer::CVNQueuePlayer& player,
                                                                   const items::ItemDictionary* afterItem,
                                                                   bool becauseOfError,
                                                                   platform::Dictionary* playbackControllerInfo) override;
  void itemsOrStatusChangedForQueuePlayer(queueplayer::CVNQueuePlayer& player, std::uint64_t currentStatus,
                                          const ItemRef& fadeOutItem, const ItemRef& currentItem,
                                          const ItemRef& fadeInItem) override;
  bool queuePlayerItemMayGoOnAir(const queueplayer::CVNQueuePlayer& player, const items::CVNQueuePlayerItem& item,
                                 bool cued) override;
  void queuePlayerDidInitializeValidItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerDidStartItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerDidUpdateItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerDidStopItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerDidRemoveItem(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerStatusDidChange(queueplayer::CVNQueuePlayer& player, std::uint64_t status) override;
  void queuePlayerLockedClipsChanged(queueplayer::CVNQueuePlayer& player,
                                     const std::vector<items::ItemDictionary>& lockedClips) override;
  void queuePlayerDidBecomeReadyForPlaybackForItem(queueplayer::CVNQueuePlayer&, const ItemRef&) override {}
  void queuePlayerFadeOutItemDidChange(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerFadeInItemDidChange(queueplayer::CVNQueuePlayer& player, const ItemRef& item) override;
  void queuePlayerDidUpdateLogoURL(queueplayer::CVNQueuePlayer& player,
                                   const std::optional<media::MediaURL>& url) override;

 private:
  // What the renders of one run use; each render holds it, so a stop that
  // gives up draining never frees it under a late render.
  struct Run;

  CVNVideoMixer();
  std::optional<std::string> fail(const std::string& message) const;
  std::optional<std::string> setUpRun(const std::shared_ptr<Run>& run);
  void setupSilenceBuffers(std::uint32_t bytesPerFrame);
  void render(const std::shared_ptr<Run>& run);
  // Hands the frames whose picture and sound are both in to the output, oldest first.
  static void finishFramesMade(const std::weak_ptr<CVNVideoMixer>& mixer, Run& run);
  void collectAudioAndCaptions(Run& run, std::uint32_t audioFrames, MixerFrame* frame);
  static void fitFrameAudioToSlot(Run& run, std::uint64_t slot, MixerFrame* frame);
  static void putFrameAudioInRing(Run& run, std::uint32_t audioFrames, MixerFrame* frame);
  static void handOutRingAudio(Run& run, std::uint32_t audioFrames, MixerFrame* frame);
  void handOutBlack(const Run& run, std::uint64_t slot, MixerFrame* frame);
  bool drainRenders();
  void processingFrameDone();
  std::shared_ptr<Run> currentRun() const;
  bool isMainQueuePlayer(const queueplayer::CVNQueuePlayer& player) const;
  // Posts a host call to the main queue, behind a weak guard.
  void onMainQueue(std::function<void(CVNEngineDelegate&)> call);
  void updateAudioRoutingForItem(const ItemRef& item);
  std::optional<std::string> liveItemSkipReason(const items::ItemDictionary& dictionary) const;
  void addOutputKeys(items::ItemDictionary* dictionary) const;
  // What the clip's graphics show made ready (on the main queue, as the host's calls are); the clip waits
  // for it as for its first pictures. With a compositor only.
  void prepareClipGraphics(const std::shared_ptr<Run>& run, const items::CVNQueuePlayerItem& clip);
  CVNEngineDelegate::Timestamp timestampForHost() const;

  std::atomic<CVNVideoMixerDelegate*> delegate_{nullptr};
  std::atomic<CVNEngineDelegate*> mainQueueDelegate_{nullptr};
  std::shared_ptr<GraphicsSeam> graphicsSeam_;
  std::atomic<bool> shouldHoldBlackFrameInsteadOfLastFrame_{false};
  bool debugOutputKeyOnly_ = false;
  bool metalAPIEnabled_ = false;
  RendererFactory rendererFactory_;
  ItemFactory itemFactory_;
  CVNGraphicContext graphicContext_;

  std::shared_ptr<platform::SerialQueue> renderingQueue_;
  std::shared_ptr<pluginframework::CVNVideoOutput> selectedOutput_;
  mutable std::mutex displayModeLock_;
  DisplayModeRef displayMode_;  // guarded by displayModeLock_
  std::int32_t displayWidth_ = 0;
  platform::media::FourCharCode bufferFormat_ = kFormatNotSpecified;
  std::int32_t textureWidth_ = 0;
  std::int32_t textureHeight_ = 0;
  std::atomic<bool> isRunning_{false};
  std::shared_ptr<std::vector<std::uint8_t>> silenceAudioBuffer_;
  std::shared_ptr<media::CVNCircularBuffer> circularAudioBuffer_;

  mutable std::mutex runLock_;
  std::shared_ptr<Run> run_;  // guarded by runLock_; set for exactly a run

  std::mutex processingFrameCountLock_;
  std::condition_variable processingFramesDone_;
  std::uint64_t processingFrameCount_ = 0;  // guarded by processingFrameCountLock_

  mutable std::mutex performanceSync_;
  std::int32_t renderingPerformanceCpt_ = 0;        // guarded by performanceSync_
  double renderingPerformanceElapsedTime_ = 0.0;    // guarded by performanceSync_
  platform::Clock::TimePoint lastBlackLog_{};       // guarded by performanceSync_
  std::uint64_t blackFramesSinceLog_ = 0;           // guarded by performanceSync_
  std::uint64_t blackFramesSent_ = 0;               // guarded by performanceSync_
  OnAirLossCount onAirLoss_;
};

}  // namespace engine::mixer
