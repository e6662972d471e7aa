/*
 * Provides the fixture the engine tests derive from. wiredEngine builds on makeEngine, then
 * attaches the scripted host and the current output, and a test drives the result by pulling from
 * that output. The fixture keeps hold of the engines it makes, so that its destructor can stop
 * them, let queued main-thread calls run, and only then detach the log.
 */
#pragma once
// An engine on a manual clock wired to the headless host: a scripted host
// delegate, a test output in 16-bit stereo like the engine, numbered frames,
// and the shown log lines collected.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CVNDozirIvizurLib.h"
#include "foundation/log/CVNLogController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/engine/mixer/MixerHarness.h"
#include "tests/common/RunLoopWait.h"

namespace engine_lib_tests {

// Interleaved samples, so a packet is one frame of 2 * channels bytes: 4 for stereo, 8 for four
// channels.
inline platform::media::AudioStreamBasicDescription pcm16(std::uint32_t channels) {
  return {48000.0, 0x6C70636D, platform::media::kAudioFormatFlagIsSignedInteger | platform::media::kAudioFormatFlagIsPacked,
          2 * channels, 1, 2 * channels, channels, 16, 0};
}

// Messages may be logged on one thread while the test reads on another, so each access to the list
// takes the mutex.
class ShownLog final : public foundation::CVNLogControllerDelegate {
 public:
  bool implementsDisplayLogMessage() const override { return true; }
  void displayLogMessage(const std::string& message, std::int32_t) override {
    const std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  bool contains(const std::string& text) const {
    const std::lock_guard lock(mutex_);
    for (const auto& message : messages_)
      if (message.find(text) != std::string::npos) return true;
    return false;
  }
  // Polls contains, which takes the lock afresh each time, so a logging thread can add its message
  // between two looks.
  bool waitFor(const std::string& text) const {
    return testing_support::waitForCondition([&] { return contains(text); }, text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

class EngineHarness : public ::testing::Test {
 protected:
  EngineHarness() { foundation::CVNLogController::sharedLogController()->setLogDelegate(&shown); }
  // The order matters: stopping can queue calls to the host, draining runs them while the host
  // still exists, and the log delegate goes last because it points at a member.
  ~EngineHarness() override {
    for (const auto& engine : engines_) engine->stopEngine();
    drainMainQueue();
    foundation::CVNLogController::sharedLogController()->setLogDelegate(nullptr);
  }

  // An engine rendering numbered frames, in the test output's audio format, with the host's `graphics` (may be none).
  std::shared_ptr<engine::CVNDozirIvizurLib> makeEngine(std::shared_ptr<engine::GraphicsSeam> graphics = nullptr) {
    auto engine = engine::CVNDozirIvizurLib::initWithBundle(nullptr, graphics);
    // Copies the shared pointer into the factory, so each renderer obeys the same control block
    // the test holds.
    engine->videoMixer()->setRendererFactory([control = control](engine::queueplayer::CVNQueuePlayer&) {
      return std::make_unique<engine_host::NumberedFrameRenderer>(control);
    });
    engine->setEngineASBD(pcm16(2));
    // Keeps the engine alive to the end of the test, even after the test drops its own pointer.
    engines_.push_back(engine);
    return engine;
  }
  std::shared_ptr<engine_host::TestOutput> makeOutput() {
    auto output = std::make_shared<engine_host::TestOutput>(mixer_tests::mode(64, 36), mixer_tests::k2vuy);
    output->audioFormat = pcm16(2);
    return output;
  }
  // Uses whatever output holds at the time of the call, so a test that replaces it must do so
  // first.
  std::shared_ptr<engine::CVNDozirIvizurLib> wiredEngine(std::shared_ptr<engine::GraphicsSeam> graphics = nullptr) {
    auto engine = makeEngine(std::move(graphics));
    engine->setDelegate(&host);
    engine->setSelectedOutput(output);
    return engine;
  }
  static void drainMainQueue() {
    testing_support::runMainLoopUntil([] { return platform::DispatchQueue::main().pendingCount() == 0; },
                                      "the main queue to drain");
  }

  // Declared before the override that refers to it, and so destroyed after it.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ShownLog shown;
  engine_host::ScriptedHostDelegate host;
  std::shared_ptr<engine_host::NumberedFrameRenderer::Control> control =
      std::make_shared<engine_host::NumberedFrameRenderer::Control>();
  std::shared_ptr<engine_host::TestOutput> output = makeOutput();

 private:
  std::vector<std::shared_ptr<engine::CVNDozirIvizurLib>> engines_;
};

}  // namespace engine_lib_tests
