// The stand-in node's engine, started as the node starts it (its bundle's
// virtual output, 1080p25, '2vuy'), playing three 1080p25 H.264 clips made
// by ffmpeg: chained, the last stopping at its end, answered by a scripted
// host.
// - Free-running: the output pulls as fast as the engine makes frames. The
//   clips' frames over the time from Playing to Stopped, against `ffmpeg
//   -benchmark -i clip -f null -` decoding the same clips in the same run
//   (target: at least 0.7). A clip's time only moves with the pictures it
//   hands out, so frames repeated while a decoder lags do not count.
// - Real time: the same playlist on the output's clock; the engine's
//   rendering and decompression ratios (fractions of a frame), read each second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "foundation/log/CVNLogController.h"
#include "media/readers/StandardAssetReaders.h"
#include "node-standin/engine/PlayoutEngine.h"
#include "pluginframework/CVNDeviceController.h"
#include "pluginframework/PluginVideoOutput.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/SilentNotificationCenter.h"
#include "tests/support/engine/HeadlessHost.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClips = 3;
constexpr int kClipSeconds = 4;
constexpr int kClipRate = 25;
constexpr int kFrames = kClips * kClipSeconds * kClipRate;
// Engine statuses as the host hears them.
constexpr int kPlaying = 2;
constexpr int kStopped = 1;
constexpr auto kPlayLimit = 120s;

std::vector<std::filesystem::path> makeClips(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> clips;
  for (int n = 0; n < kClips; ++n) {
    const auto path = folder / ("clip" + std::to_string(n) + ".mov");
    testing_support::runCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=" +
                                std::to_string(kClipRate) + " -f lavfi -i sine=frequency=" + std::to_string(440 + 220 * n) +
                                ":sample_rate=48000 -t " + std::to_string(kClipSeconds) +
                                " -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a pcm_s16le " +
                                testing_support::shellQuoted(path));
    if (!std::filesystem::exists(path)) return {};
    clips.push_back(path);
  }
  return clips;
}

// The "rtime" of `ffmpeg -benchmark -i clip -f null -`, in seconds (0 when missing).
double ffmpegSeconds(const std::filesystem::path& clip) {
  const std::string output = testing_support::commandOutput("ffmpeg -hide_banner -nostats -benchmark -i " +
                                                            testing_support::shellQuoted(clip) + " -f null - 2>&1");
  const std::size_t at = output.rfind("rtime=");
  return at == std::string::npos ? 0 : std::stod(output.substr(at + 6));
}

struct Played {
  std::string error;   // empty when the playlist played to its end
  double seconds = 0;  // from Playing to Stopped
  std::vector<standin::RunningPlayoutEngine::PerformanceRatios> ratios;  // one a second, real time only
};

// The engine started once, as the node starts it: a second start in one
// process would load the output plug-in again under the first's devices.
// Between playlists the output is switched between free-running and its clock.
class Stage {
 public:
  static Stage& shared() {
    static Stage stage;
    return stage;
  }

  const std::string& error() const { return error_; }

  Played play(const std::vector<std::filesystem::path>& clips, bool freeRunning) {
    Played played;
    const auto output = pluginframework::CVNDeviceController::sharedDeviceController()->outputWithUniqueID(
        pluginframework::kHiddenVirtualOutputUniqueID);
    const auto virtualOutput = std::dynamic_pointer_cast<pluginframework::PluginVideoOutput>(output);
    if (!virtualOutput || !virtualOutput->setSetting("freeRunning", freeRunning ? "1" : "0")) {
      played.error = "no virtual output to set";
      return played;
    }
    std::vector<engine::items::ItemDictionary> items;
    for (std::size_t n = 0; n < clips.size(); ++n) {
      items.push_back({{"itemURL", platform::Value(clips[n].string())},
                       {"playlistItemUniqueID", platform::Value("clip" + std::to_string(n))},
                       // Chain ("3"), the last Stop At End ("1").
                       {"itemEndBehaviour", platform::Value(std::int64_t(n + 1 < clips.size() ? 3 : 1))}});
    }
    host_.script(std::move(items));
    const std::size_t callsBefore = host_.callNames().size();
    auto& loop = platform::RunLoop::main();
    engine_->startPlayback();
    if (!loop.runUntil([&] { return statusSince(callsBefore) == kPlaying; }, kPlayLimit)) {
      played.error = "the engine did not start playing";
      return played;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto stopped = [&] { return statusSince(callsBefore) == kStopped; };
    while (!stopped() && std::chrono::steady_clock::now() - start < kPlayLimit) {
      if (freeRunning) {
        loop.runUntil(stopped, kPlayLimit);
      } else if (!loop.runUntil(stopped, 1s)) {
        played.ratios.push_back(engine_->performanceRatios());
      }
    }
    played.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!stopped()) played.error = "the playlist did not reach its end";
    return played;
  }

 private:
  Stage() : log_(logEnvironment()) {
    foundation::CVNLogController::setSharedLogControllerForTesting(&log_);
    platform::RunLoop::main().attachCurrentThread();
    media::registerStandardAssetReaders();
    host_.setVersion2(true);
    standin::PlayoutEngineSettings settings;
    settings.bundle = VZ_STANDIN_BUNDLE;
    settings.displayModeName = "1080p25";
    auto engine = standin::startPlayoutEngine(settings, host_);
    if (engine) engine_ = std::move(engine.value());
    else error_ = engine.error().localizedDescription;
  }
  ~Stage() {
    engine_.reset();
    foundation::CVNLogController::setSharedLogControllerForTesting(nullptr);
  }

  static foundation::CVNLogController::Environment logEnvironment() {
    foundation::CVNLogController::Environment environment;
    environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
    environment.console = [](std::string_view) {};
    return environment;
  }

  // The last status the host heard after its call `from`; -1 before any.
  int statusSince(std::size_t from) const {
    const std::string prefix = "itemsOrStatusChanged ";
    const std::vector<std::string> names = host_.callNames();
    for (std::size_t n = names.size(); n > from; --n) {
      if (names[n - 1].rfind(prefix, 0) == 0) return std::stoi(names[n - 1].substr(prefix.size()));
    }
    return -1;
  }

  foundation::CVNLogController log_;
  engine_host::ScriptedHostDelegate host_;
  std::string error_;
  std::unique_ptr<standin::RunningPlayoutEngine> engine_;  // last: stopped before the host goes
};

// False (the benchmark skipped with the reason) when the engine or the clips are missing.
bool ready(benchmark::State& state, const Stage& stage, const std::vector<std::filesystem::path>& clips) {
  if (!stage.error().empty()) state.SkipWithError(stage.error().c_str());
  else if (clips.empty()) state.SkipWithError("ffmpeg did not make the clips");
  return stage.error().empty() && !clips.empty();
}

void BM_FreeRunningAgainstFfmpeg(benchmark::State& state) {
  Stage& stage = Stage::shared();
  bench::TemporaryFolder folder("vz-standin-playout");
  const auto clips = makeClips(folder.path());
  if (!ready(state, stage, clips)) return;
  // Each side's fastest run: the machine is shared, other load only adds time.
  bench::FastestRun ours, theirs;
  for (auto _ : state) {
    const Played played = stage.play(clips, true);
    if (!played.error.empty()) return state.SkipWithError(played.error.c_str());
    ours.add(played.seconds);
    double ffmpeg = 0;
    for (const auto& clip : clips) ffmpeg += ffmpegSeconds(clip);
    theirs.add(ffmpeg);
  }
  state.counters["engine_fps"] = kFrames / ours.seconds();
  state.counters["ffmpeg_fps"] = kFrames / theirs.seconds();
  state.counters["fps_vs_ffmpeg"] = theirs.seconds() / ours.seconds();
}

void BM_RealTimeRatios(benchmark::State& state) {
  Stage& stage = Stage::shared();
  bench::TemporaryFolder folder("vz-standin-playout");
  const auto clips = makeClips(folder.path());
  if (!ready(state, stage, clips)) return;
  std::vector<standin::RunningPlayoutEngine::PerformanceRatios> ratios;
  double seconds = 0;
  for (auto _ : state) {
    Played played = stage.play(clips, false);
    if (!played.error.empty()) return state.SkipWithError(played.error.c_str());
    ratios.insert(ratios.end(), played.ratios.begin(), played.ratios.end());
    seconds = played.seconds;
  }
  if (ratios.empty()) return state.SkipWithError("no ratio was read");
  double rendering = 0, decompression = 0, renderingMax = 0, decompressionMax = 0;
  for (const auto& r : ratios) {
    rendering += r.rendering;
    decompression += r.decompression;
    renderingMax = std::max(renderingMax, r.rendering);
    decompressionMax = std::max(decompressionMax, r.decompression);
  }
  state.counters["playlist_s_vs_clips_s"] = seconds / (kClips * kClipSeconds);
  state.counters["rendering_ratio_mean"] = rendering / ratios.size();
  state.counters["rendering_ratio_max"] = renderingMax;
  state.counters["decompression_ratio_mean"] = decompression / ratios.size();
  state.counters["decompression_ratio_max"] = decompressionMax;
}

// Real time first: after running free, the engine did not start playing on the clock again (open).
BENCHMARK(BM_RealTimeRatios)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FreeRunningAgainstFfmpeg)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
