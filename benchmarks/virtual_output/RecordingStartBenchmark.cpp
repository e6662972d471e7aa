// The virtual output recording black, as the stand-in node's `--output` does
// (1080p25 '2vuy', FFV1), on the system clock: the slots it left out in the
// first 3 s of each of three runs, late ones (the host answered after their
// slot) and those the recording held it back past, apart; and the process's
// page faults while the output starts and from then until 3 s (what a cold
// writer pays in its first frames, which a busy machine does not change: a
// warm one pays it before the output's clock starts). The host answers at
// once with one black picture, so every slot lost is the output's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/PixelBuffer.h"
#include "platform/notifications/NotificationCenter.h"
#include "pluginframework/CVNDeviceController.h"
#include "pluginframework/PluginVideoOutput.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

namespace pm = platform::media;

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

constexpr int kRuns = 3;
constexpr auto kFirstSeconds = std::chrono::seconds(3);

class BlackPull final : public pluginframework::CVNVideoOutputDelegate {
 public:
  BlackPull() {
    pm::PixelBufferAttributes attributes;
    pm::PixelBuffer::create(1920, 1080, pm::fourCC("2vuy"), attributes, &black_);
    const std::uint8_t pair[4] = {0x80, 0x10, 0x80, 0x10};
    for (std::size_t y = 0; y < 1080; ++y) {
      std::uint8_t* row = black_->baseAddress() + y * black_->bytesPerRow();
      for (std::size_t x = 0; x < 1920 * 2; x += 4) std::memcpy(row + x, pair, sizeof(pair));
    }
  }
  bool outputWantsFrame(std::int64_t, std::uint32_t audioFrames, std::shared_ptr<pm::PixelBuffer>* picture,
                        std::int16_t* audio, std::string*) override {
    *picture = black_;
    std::memset(audio, 0, audioFrames * 2 * sizeof(std::int16_t));
    return true;
  }

 private:
  std::shared_ptr<pm::PixelBuffer> black_;
};

void BM_FirstSecondsOfARecordingOfBlack(benchmark::State& state) {
  testing_support::TemporaryDirectory folder;
  platform::NotificationCenter center;
  platform::SerialQueue mainQueue{"benchmark.main"};
  pluginframework::CVNDeviceController controller{pluginframework::CVNDeviceController::Environment{&center, &mainQueue}};
  controller.loadPluginsFromFolder(VZ_PLUGINS);
  const auto device = controller.createVirtualOutputWithName("Recorded", "recorded", true);
  if (!device) return state.SkipWithError("no virtual output");
  const auto output = std::dynamic_pointer_cast<pluginframework::PluginVideoOutput>(device->outputs().at(0));
  output->setSetting("displayModeName", "1080p25");
  BlackPull pull;
  output->setDelegate(&pull);
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      output->setSetting("recordingPath", (folder.path() / ("run" + std::to_string(run) + ".mkv")).string());
      const std::uint64_t lateBefore = output->latePullCount(), heldBefore = output->heldBackSlotCount();
      const long faultsBefore = minorFaults();
      platform::Error error;
      if (!output->startPlayback(&error)) return state.SkipWithError(error.localizedDescription.c_str());
      const long faultsStarted = minorFaults();
      std::this_thread::sleep_for(kFirstSeconds);
      const long faultsAfter = minorFaults();
      output->stopPlayback();
      const std::string name = "run" + std::to_string(run + 1);
      state.counters[name + "_faults_starting"] = static_cast<double>(faultsStarted - faultsBefore);
      state.counters[name + "_faults_on_air"] = static_cast<double>(faultsAfter - faultsStarted);
      state.counters[name + "_late"] = static_cast<double>(output->latePullCount() - lateBefore);
      state.counters[name + "_held_back"] = static_cast<double>(output->heldBackSlotCount() - heldBefore);
    }
  }
  output->setDelegate(nullptr);
}

}  // namespace

BENCHMARK(BM_FirstSecondsOfARecordingOfBlack)->Iterations(1)->Unit(benchmark::kSecond);
