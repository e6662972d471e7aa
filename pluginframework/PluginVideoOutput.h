#pragma once
// An output of a loaded plug-in, seen through the plug-in's output table. The
// plug-in's own thread pulls each frame; the pull reaches the delegate (the
// engine) with the frame's index and the audio count the output's cadence
// asks for. Settings the output does not take answer as stored values.
//
// Threads: control calls from the engine's queues; pulls on the plug-in's thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "pluginframework/CVNPluginABI.h"
#include "pluginframework/CVNVideoOutput.h"

namespace pluginframework {

class PluginLibrary;

class PluginVideoOutput final : public CVNVideoOutput {
 public:
  PluginVideoOutput(std::shared_ptr<PluginLibrary> library, CVNPluginOutput* handle);

  std::string name() const override;
  std::string uniqueID() const override;
  bool outputConnectionAvailable() const override { return true; }
  bool isRunning() const override;
  std::shared_ptr<const CVNDisplayMode> selectedDisplayMode() const override;
  void setSelectedDisplayMode(std::shared_ptr<const CVNDisplayMode> mode) override;
  platform::media::FourCharCode bufferFormat() const override;
  void setBufferFormat(platform::media::FourCharCode format) override;
  std::int32_t videoCardBufferSize() const override { return 3; }
  // A mode whose name ends with "Anamorphic" shows SD pictures 16:9.
  bool force169() const override;
  platform::media::AudioStreamBasicDescription audioStreamBasicDescription() const override;
  std::int32_t keyModeAudioSource() const override { return keyModeAudioSource_.load(); }
  void setKeyModeAudioSource(std::int32_t source) override { keyModeAudioSource_.store(source); }
  void setNumberOfChannels(std::uint32_t channels) override;
  void setBitsPerChannel(std::uint32_t) override {}
  void setMainOutputAudioStreamBasicDescription(const platform::media::AudioStreamBasicDescription&) override {}
  void setDelegate(CVNVideoOutputDelegate* delegate) override;
  bool startPlayback(platform::Error* error) override;
  void stopPlayback() override { stopPlaybackWithReason(""); }
  void stopPlaybackWithReason(const std::string& reason) override;
  void setVANCOverride(bool) override {}
  double transferPerformanceRatio() const override { return 0.0; }
  std::uint64_t latePullCount() const override { return latePulls_.load(); }
  std::uint64_t heldBackSlotCount() const override { return heldBackSlots_.load(); }
  bool pullHasNoSlot() const override { return pullHasNoSlot_.load(); }
  // Why what the output writes besides the host (its recording) failed since
  // its last start; none while it writes well. Any thread.
  std::optional<std::string> failure() const;
  // Pulls answered since the output was made.
  std::uint64_t pullCount() const { return pulls_.load(); }
  void sendFrame(const std::shared_ptr<platform::media::PixelBuffer>&, const std::uint8_t*, std::size_t,
                 const platform::media::SampleBufferRef&, const platform::media::SampleBufferRef&, const VANCPackets&,
                 const platform::media::AudioStreamBasicDescription&) override {}
  // Any setting the plug-in takes, as text; false when it does not know the key.
  bool setSetting(const std::string& key, const std::string& value);

  // From the plug-in's thread.
  bool pull(CVNPluginOutputFrame& frame);

 private:
  const CVNPluginOutputTable& table() const;
  // The plug-in's thread only: slots a pull's index jumped over, and a pull answered after its slot.
  void countLeftOutSlots(const CVNPluginOutputFrame& frame);
  void countMissedSlot(std::int64_t dueNanoseconds);

  std::shared_ptr<PluginLibrary> library_;
  CVNPluginOutput* const handle_;
  std::atomic<std::int32_t> keyModeAudioSource_{0};
  std::mutex delegateMutex_;
  CVNVideoOutputDelegate* delegate_ = nullptr;  // guarded by delegateMutex_; held during a pull
  std::atomic<std::uint64_t> latePulls_{0};
  std::atomic<std::uint64_t> heldBackSlots_{0};
  std::atomic<bool> pullHasNoSlot_{false};  // the pull under way has no slot (due time 0)
  std::atomic<std::uint64_t> pulls_{0};
  std::int64_t previousFrameIndex_ = -1;     // the plug-in's thread only
};

}  // namespace pluginframework
