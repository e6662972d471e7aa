// The video mixer on the CPU path at 1080p50: a clip item over a session
// holding pictures decoded beforehand, the main queue player, the mixer and
// an output pulling every 20 ms, wired through the headless host. Each
// render (the queue player's step and the item's delivery) and each pull is
// timed; mean and p99 of both are set against the 20 ms frame, the 5 ms
// render target and memcpy of one output frame timed in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/PreDecodedClip.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/mixer/CVNVideoMixer.h"
#include "engine/mixer/QueuePlayerPixelRenderer.h"
#include "foundation/log/ScopedSharedLog.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/engine/HeadlessHost.h"
#include "tests/common/engine/ReadyClipSession.h"

namespace {

namespace pm = platform::media;
using engine::mixer::CVNVideoMixer;

constexpr int kWidth = bench::kPreDecodedWidth;
constexpr int kHeight = bench::kPreDecodedHeight;
constexpr int kPictures = bench::kPreDecodedPictures;
// 500 frames of 20 ms make a run of about 10 seconds.
constexpr int kFrames = 500;
constexpr auto kFrame = std::chrono::milliseconds(20);
constexpr double kRenderTargetSeconds = 0.005;

using bench::Pictures;
using bench::PreDecodedSession;

// Times each picture the mixer's CPU renderer makes.
class TimedRenderer final : public engine::render::FrameRenderer {
 public:
  // Keeps the player alive through the shared pointer, but only borrows the list and the mutex,
  // which must outlive the renderer. The benchmark declares both outside its loop, before any
  // mixer exists.
  TimedRenderer(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player, std::vector<double>* seconds,
                std::mutex* mutex)
      : inner_(std::move(player)), seconds_(seconds), mutex_(mutex) {}
  bool prepare(const engine::render::RenderTarget& target, std::string* error) override {
    return inner_.prepare(target, error);
  }
  // Passes the call on to the real renderer and records how long it took. The lock is taken after
  // the clock has stopped, so waiting for it is not counted as render time.
  std::shared_ptr<pm::PixelBuffer> renderFrame(std::int64_t frameNumber) override {
    std::shared_ptr<pm::PixelBuffer> picture;
    const double seconds = bench::secondsOf([&] { picture = inner_.renderFrame(frameNumber); });
    const std::lock_guard lock(*mutex_);
    seconds_->push_back(seconds);
    return picture;
  }
  void release() override { inner_.release(); }

 private:
  engine::mixer::QueuePlayerPixelRenderer inner_;
  std::vector<double>* seconds_;
  std::mutex* mutex_;
};

using bench::mean;
using bench::p99;

void BM_MixerCpu1080p50(benchmark::State& state, pm::FourCharCode format) {
  // Replaces the shared log for the length of the benchmark with one whose console and
  // notification centre stay silent, so that logging does not disturb the timings.
  foundation::CVNLogController::Environment environment;
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  environment.console = [](std::string_view) {};
  foundation::ScopedSharedLog log(std::move(environment));

  // Decoding happens here, before the loop, so no decoder cost enters the renders. The session
  // factory refers to this object, so it has to outlive each mixer made below.
  const Pictures pictures = bench::decodedBeforehand(format);
  const engine::items::MediaItemSessionFactory factory =
      engine_host::readyClipSessionFactory([&pictures](auto delegate, auto queue) {
        return std::make_shared<PreDecodedSession>(std::move(delegate), std::move(queue), pictures);
      });

  // Guards renderSeconds, which the renderer fills. The pull and memcpy lists are touched by this
  // thread alone and need no lock.
  std::mutex renderMutex;
  std::vector<double> renderSeconds;
  std::vector<double> pullSeconds;
  std::vector<double> memcpySeconds;
  int clipFrames = 0;  // pulls that got one of the clip's pictures, not black
  for (auto _ : state) {
    // The mixer gets plain pointers to host and engineSide. Both are declared before it, so they
    // are destroyed after this function's reference to the mixer is gone.
    engine_host::ScriptedHostDelegate host;
    host.setRepeat(engine::items::ItemDictionary{{"itemURL", platform::Value("/bench/clip.mov")}});
    engine_host::RecordingEngine engineSide;
    auto mixer = CVNVideoMixer::create();
    mixer->setItemFactory([&factory] { return engine::items::CVNMediaQueuePlayerItem::create(factory); });
    // The mixer asks this factory for its renderer, which is how the timing gets in without a
    // change to the mixer. shared_from_this gives the renderer its own share in the player.
    mixer->setRendererFactory([&](engine::queueplayer::CVNQueuePlayer& player) {
      return std::make_unique<TimedRenderer>(player.shared_from_this(), &renderSeconds, &renderMutex);
    });
    // 1000 units at a scale of 50000 are 20 ms, the same period as kFrame; the pulls below keep
    // that beat.
    mixer->setSelectedOutput(std::make_shared<engine_host::TestOutput>(
        std::make_shared<const pluginframework::CVNDisplayMode>("1080p50", 1000, 50000, kWidth, kHeight,
                                                                pluginframework::FieldDominance::Progressive),
        format));
    mixer->setMainQueueDelegate(&host);
    mixer->setDelegate(&engineSide);
    if (const auto error = mixer->startMixer()) {
      state.SkipWithError(error->c_str());
      break;
    }
    mixer->startPlayback();

    // Made with the output's size and format, and measured by its real row length, so the memcpy
    // figure stands for one whole output frame, padding included.
    std::shared_ptr<pm::PixelBuffer> frameSource;
    pm::PixelBuffer::create(kWidth, kHeight, format, {}, &frameSource);
    const std::size_t frameBytes = frameSource->bytesPerRow() * frameSource->height();
    std::vector<std::uint8_t> frameCopy(frameBytes);

    // Pulled on the output's beat, as a card would.
    auto tick = std::chrono::steady_clock::now();
    for (int n = 0; n < kFrames; ++n) {
      engine::mixer::MixerFrame frame;
      pullSeconds.push_back(bench::secondsOf([&] { mixer->copyNextPixelBuffer(&frame); }));
      // The first byte tells the clip's pictures from black: values from 0x20 up to, but not
      // including, 0x20 + kPictures count. The null test comes first because a pull may bring no
      // picture.
      if (frame.picture && frame.picture->baseAddress()[0] >= 0x20 && frame.picture->baseAddress()[0] < 0x20 + kPictures)
        ++clipFrames;
      // Timed in the same loop as the pulls, so both figures are taken under the same load.
      memcpySeconds.push_back(bench::secondsOf([&] { std::memcpy(frameCopy.data(), frameSource->baseAddress(), frameBytes); }));
      benchmark::DoNotOptimize(frameCopy.data());
      // The tick moves on from its own last value, not from the current time, so the beat does not
      // drift. After a slow pass sleep_until returns at once and the loop catches up.
      tick += kFrame;
      std::this_thread::sleep_until(tick);
    }
    mixer->stopMixer();
  }

  // Taken before renderSeconds is read. The copy below leaves out the first ten renders; taking
  // the smaller of 10 and the size keeps the start within the list when there were fewer.
  const std::lock_guard lock(renderMutex);
  // The first frames are rendered while the item is still being switched to.
  const std::vector<double> steadyRenders(renderSeconds.begin() + std::min<std::size_t>(10, renderSeconds.size()),
                                          renderSeconds.end());
  const double memcpyMean = mean(memcpySeconds);
  state.counters["clip_frames"] = clipFrames;
  state.counters["render_mean_ms"] = mean(steadyRenders) * 1e3;
  state.counters["render_p99_ms"] = p99(steadyRenders) * 1e3;
  state.counters["pull_mean_ms"] = mean(pullSeconds) * 1e3;
  state.counters["pull_p99_ms"] = p99(pullSeconds) * 1e3;
  state.counters["memcpy_mean_ms"] = memcpyMean * 1e3;
  // A p99 of 4 ms gives 0.8 here and 0.2 in the share of the frame below; above 1 the limit in
  // question is missed.
  state.counters["render_p99_vs_5ms_target"] = p99(steadyRenders) / kRenderTargetSeconds;
  state.counters["render_p99_share_of_20ms"] = p99(steadyRenders) / 0.020;
  state.counters["render_mean_vs_memcpy"] = mean(steadyRenders) / memcpyMean;
  state.counters["render_p99_vs_memcpy"] = p99(steadyRenders) / memcpyMean;
  state.counters["pull_p99_vs_memcpy"] = p99(pullSeconds) / memcpyMean;
}

// One iteration already holds 500 timed frames. This thread sleeps for much of the run, so its CPU
// time would say little; real time is reported instead.
BENCHMARK_CAPTURE(BM_MixerCpu1080p50, 2vuy, pm::kPixelFormat422YpCbCr8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixerCpu1080p50, BGRA, pm::kPixelFormat32BGRA)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
