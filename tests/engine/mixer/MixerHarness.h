#pragma once
// A video mixer on a manual clock, wired to the headless host: a scripted
// host delegate, a recording engine and a test output, rendering numbered
// frames unless a test keeps the default renderer: the CPU path, or the GPU
// path with a compositor from the host's graphics seam (the graphics layer's,
// as the node's, unless a test hands its own).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/mixer/CVNVideoMixer.h"
#include "engine/render/Device.h"
#include "engine/render/SystemGpuDevice.h"
#include "graphics/projects/render/OutputGraphicsSeam.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/engine/HeadlessHost.h"

namespace mixer_tests {

inline constexpr platform::media::FourCharCode k2vuy = 0x32767579;
inline constexpr platform::media::FourCharCode kBGRA = 0x42475241;

inline std::shared_ptr<const pluginframework::CVNDisplayMode> mode(std::int32_t width, std::int32_t height,
                                                                   std::int64_t frameDuration = 1000,
                                                                   std::int32_t timeScale = 50000) {
  return std::make_shared<const pluginframework::CVNDisplayMode>("test", frameDuration, timeScale, width, height,
                                                                 pluginframework::FieldDominance::Progressive);
}

// A host's graphics seam around one compositor, playing no projects.
class CompositorSeam final : public engine::GraphicsSeam {
 public:
  explicit CompositorSeam(std::shared_ptr<engine::OutputCompositor> compositor) : compositor_(std::move(compositor)) {}
  std::shared_ptr<engine::OutputCompositor> outputCompositor() const override { return compositor_; }
  void prepareSettingsForClip(const std::string&, const engine::items::ItemDictionary&) override {}
  bool areSettingsReadyForClip(const std::string&) override { return true; }
  void clipLeft(const std::string&) override {}
  void applySettingsForPlayerItem(const std::string&, const engine::items::ItemDictionary&, double) override {}
  void mainPlayerStopped() override {}
  void stopAllProjects() override {}

 private:
  const std::shared_ptr<engine::OutputCompositor> compositor_;
};

// How long a test drives frames through the GPU path before it fails: a
// sanitized build on the software rasteriser beside other work takes some
// hundred times a quiet machine's frame time.
inline constexpr std::chrono::seconds kGpuFramesLimit{120};

// The graphics layer's seam as a host without graphics projects makes it.
inline std::shared_ptr<graphics::projects::render::OutputGraphicsSeam> graphicsLayerSeam() {
  const auto gpu = engine::render::systemGpuDevice();
  return std::make_shared<graphics::projects::render::OutputGraphicsSeam>(gpu ? gpu->device() : nullptr, nullptr);
}

class MixerHarness : public ::testing::Test {
 protected:
  MixerHarness() { useNumberedFrames(); }
  ~MixerHarness() override {
    releaseStall();
    if (mixer->isRunning()) mixer->stopMixer();
  }

  void useNumberedFrames() {
    mixer->setRendererFactory([control = control](engine::queueplayer::CVNQueuePlayer&) {
      return std::make_unique<engine_host::NumberedFrameRenderer>(control);
    });
  }
  // The GPU path, drawn by `seam`'s compositor.
  void useGpuPath(std::shared_ptr<engine::GraphicsSeam> seam = graphicsLayerSeam()) {
    mixer->setRendererFactory(nullptr);
    mixer->setMetalAPIEnabled(true);
    mixer->setGraphicsSeam(std::move(seam));
  }
  std::shared_ptr<engine_host::TestOutput> wireUp(
      std::shared_ptr<const pluginframework::CVNDisplayMode> outputMode = mode(64, 36),
      platform::media::FourCharCode format = k2vuy) {
    output = std::make_shared<engine_host::TestOutput>(std::move(outputMode), format);
    mixer->setSelectedOutput(output);
    mixer->setMainQueueDelegate(&host);
    mixer->setDelegate(&engineSide);
    return output;
  }
  void releaseStall() {
    const std::lock_guard lock(control->mutex);
    control->stalling = false;
    control->changed.notify_all();
  }
  // Moves the clock a 25 fps frame on and pulls the next frame, waiting for it however long
  // it takes to draw, as a paced output does: a pull that waits only until its slot sends
  // black on a busy machine, and the clip's frames go by unseen.
  bool pullPaced(engine::mixer::MixerFrame* frame) {
    clock.advance(std::chrono::milliseconds(40));
    return mixer->copyNextPixelBuffer(frame, engine::mixer::FrameWait::ForFrame);
  }
  std::size_t rendersBegun() {
    const std::lock_guard lock(control->mutex);
    return control->begun.size();
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  engine_host::ScriptedHostDelegate host;
  engine_host::RecordingEngine engineSide;
  std::shared_ptr<engine_host::TestOutput> output;
  std::shared_ptr<engine_host::NumberedFrameRenderer::Control> control =
      std::make_shared<engine_host::NumberedFrameRenderer::Control>();
  std::shared_ptr<engine::mixer::CVNVideoMixer> mixer = engine::mixer::CVNVideoMixer::create();
};

}  // namespace mixer_tests
