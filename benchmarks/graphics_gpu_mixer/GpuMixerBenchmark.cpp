// The video mixer at 1080p50 '2vuy', GPU path against CPU path in one run: a
// clip item over a session holding pictures decoded beforehand, the main
// queue player, the mixer and an output pulling every 20 ms. Each render is
// timed (on the GPU path: the pull of the layers, the compositor and final
// pass, the read-back); mean and p99 of each side and their ratio are the
// counters, with the target p99 of 0.8 x 20 ms. llvmpipe draws on four threads.
// The floor is the GPU work of the same frames in a minimal GL program, timed
// at the same pace: what the frame time would be were ours around it free.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/PreDecodedClip.h"
#include "benchmarks/graphics_gpu_mixer/MinimalGlMixerFrame.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/mixer/CVNVideoMixer.h"
#include "engine/mixer/GpuFrameRenderer.h"
#include "engine/mixer/QueuePlayerPixelRenderer.h"
#include "engine/render/SystemGpuDevice.h"
#include "foundation/log/ScopedSharedLog.h"
#include "graphics/projects/render/OutputGraphicsSeam.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/engine/HeadlessHost.h"
#include "tests/common/engine/ReadyClipSession.h"

namespace {

namespace pm = platform::media;
using engine::mixer::CVNVideoMixer;

constexpr int kWidth = bench::kPreDecodedWidth;
constexpr int kHeight = bench::kPreDecodedHeight;
constexpr int kFrames = 300;
constexpr auto kFrame = std::chrono::milliseconds(20);
constexpr double kTargetP99Seconds = 0.8 * 0.020;

using bench::Pictures;
using bench::PreDecodedSession;

// Times each frame the wrapped renderer makes.
class TimedRenderer final : public engine::render::FrameRenderer {
 public:
  TimedRenderer(std::unique_ptr<engine::render::FrameRenderer> inner, std::vector<double>* seconds, std::mutex* mutex)
      : inner_(std::move(inner)), seconds_(seconds), mutex_(mutex) {}
  bool prepare(const engine::render::RenderTarget& target, std::string* error) override {
    return inner_->prepare(target, error);
  }
  std::shared_ptr<pm::PixelBuffer> renderFrame(std::int64_t frameNumber) override {
    std::shared_ptr<pm::PixelBuffer> picture;
    const double seconds = bench::secondsOf([&] { picture = inner_->renderFrame(frameNumber); });
    const std::lock_guard lock(*mutex_);
    seconds_->push_back(seconds);
    return picture;
  }
  void release() override { inner_->release(); }

 private:
  std::unique_ptr<engine::render::FrameRenderer> inner_;
  std::vector<double>* seconds_;
  std::mutex* mutex_;
};

using bench::mean;
using bench::p99;

// The render times of one side's run, the first frames (the item switching in) left out.
std::vector<double> runSide(bool gpu, const Pictures& pictures, benchmark::State& state) {
  const engine::items::MediaItemSessionFactory factory =
      engine_host::readyClipSessionFactory([&pictures](auto delegate, auto queue) {
        return std::make_shared<PreDecodedSession>(std::move(delegate), std::move(queue), pictures);
      });
  std::mutex renderMutex;
  std::vector<double> renderSeconds;
  engine_host::ScriptedHostDelegate host;
  host.setRepeat(engine::items::ItemDictionary{{"itemURL", platform::Value("/bench/clip.mov")}});
  engine_host::RecordingEngine engineSide;
  auto mixer = CVNVideoMixer::create();
  mixer->setMetalAPIEnabled(gpu);
  mixer->setItemFactory([&factory] { return engine::items::CVNMediaQueuePlayerItem::create(factory); });
  mixer->setRendererFactory([&](engine::queueplayer::CVNQueuePlayer& player) -> std::unique_ptr<engine::render::FrameRenderer> {
    std::unique_ptr<engine::render::FrameRenderer> inner;
    if (gpu) {
      const auto device = engine::render::systemGpuDevice();
      // The graphics layer's compositor, as a host without graphics projects hands it in.
      const auto compositor =
          graphics::projects::render::OutputGraphicsSeam(device->device(), nullptr).outputCompositor();
      compositor->setMainSource(player.shared_from_this());
      compositor->setOutputDisplayMode(player.outputDisplayMode(), pm::kPixelFormat422YpCbCr8, {});
      inner = std::make_unique<engine::mixer::GpuFrameRenderer>(device, player.shared_from_this(), compositor,
                                                                 mixer->graphicContext());
    } else {
      inner = std::make_unique<engine::mixer::QueuePlayerPixelRenderer>(player.shared_from_this());
    }
    return std::make_unique<TimedRenderer>(std::move(inner), &renderSeconds, &renderMutex);
  });
  mixer->setSelectedOutput(std::make_shared<engine_host::TestOutput>(
      std::make_shared<const pluginframework::CVNDisplayMode>("1080p50", 1000, 50000, kWidth, kHeight,
                                                              pluginframework::FieldDominance::Progressive),
      pm::kPixelFormat422YpCbCr8));
  mixer->setMainQueueDelegate(&host);
  mixer->setDelegate(&engineSide);
  if (const auto error = mixer->startMixer()) {
    state.SkipWithError(error->c_str());
    return {};
  }
  mixer->startPlayback();
  auto tick = std::chrono::steady_clock::now();
  for (int n = 0; n < kFrames; ++n) {
    engine::mixer::MixerFrame frame;
    mixer->copyNextPixelBuffer(&frame);
    tick += kFrame;
    std::this_thread::sleep_until(tick);
  }
  mixer->stopMixer();
  const std::lock_guard lock(renderMutex);
  return std::vector<double>(renderSeconds.begin() + std::min<std::size_t>(10, renderSeconds.size()), renderSeconds.end());
}

// The floor's frame times, paced and trimmed as a side's.
std::vector<double> runFloor(const Pictures& pictures, benchmark::State& state) {
  bench::MinimalGlMixerFrame floor(kWidth, kHeight);
  if (!floor.ok()) {
    state.SkipWithError("no GL context for the minimal program");
    return {};
  }
  std::vector<double> seconds;
  auto tick = std::chrono::steady_clock::now();
  for (int n = 0; n < kFrames; ++n) {
    const auto& picture = *pictures[std::size_t(n) % pictures.size()];
    seconds.push_back(bench::secondsOf([&] { floor.frame(picture); }));
    tick += kFrame;
    std::this_thread::sleep_until(tick);
  }
  return std::vector<double>(seconds.begin() + 10, seconds.end());
}

void BM_GpuMixer1080p50(benchmark::State& state) {
  // llvmpipe's rasteriser threads, as the figures are stated for; read when the GPU is made.
  ::setenv("LP_NUM_THREADS", "4", 0);
  foundation::CVNLogController::Environment environment;
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  environment.console = [](std::string_view) {};
  foundation::ScopedSharedLog log(std::move(environment));
  std::string reason;
  if (!engine::render::systemGpuDevice(&reason)) {
    state.SkipWithError(("no GPU: " + reason).c_str());
    return;
  }
  const Pictures pictures = bench::decodedBeforehand(pm::kPixelFormat422YpCbCr8);
  std::vector<double> gpu, cpu, floor;
  for (auto _ : state) {
    cpu = runSide(false, pictures, state);
    gpu = runSide(true, pictures, state);
    floor = runFloor(pictures, state);
  }
  state.counters["gpu_mean_ms"] = mean(gpu) * 1e3;
  state.counters["gpu_p99_ms"] = p99(gpu) * 1e3;
  state.counters["cpu_mean_ms"] = mean(cpu) * 1e3;
  state.counters["cpu_p99_ms"] = p99(cpu) * 1e3;
  state.counters["gpu_p99_vs_cpu_p99"] = p99(cpu) > 0 ? p99(gpu) / p99(cpu) : 0;
  state.counters["gpu_p99_vs_target"] = p99(gpu) / kTargetP99Seconds;
  state.counters["floor_mean_ms"] = mean(floor) * 1e3;
  state.counters["floor_p99_ms"] = p99(floor) * 1e3;
  state.counters["gpu_p99_vs_floor_p99"] = p99(floor) > 0 ? p99(gpu) / p99(floor) : 0;
}

BENCHMARK(BM_GpuMixer1080p50)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
