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
#include "node-standin/engine/PlayoutEngine.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"
#include "tests/common/MediaFixtures.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClips = 3;
constexpr int kClipSeconds = 4;
constexpr int kClipRate = 25;  // the rate makeEngineClips makes
constexpr int kFrames = kClips * kClipSeconds * kClipRate;
constexpr auto kPlayLimit = 120s;

// The "rtime" of `ffmpeg -benchmark -i clip -f null -`, in seconds (0 when missing).
double ffmpegSeconds(const std::filesystem::path& clip) {
  const std::string output = testing_support::commandOutput("ffmpeg -hide_banner -nostats -benchmark -i " +
                                                            testing_support::shellQuoted(clip) + " -f null - 2>&1");
  const std::size_t at = output.rfind("rtime=");
  return at == std::string::npos ? 0 : std::stod(output.substr(at + 6));
}

std::vector<std::filesystem::path> makeClips(const std::filesystem::path& folder) {
  return testing_support::makeEngineClips(folder, kClips, kClipSeconds, "1920x1080");
}

// The engine started once for both benchmarks; between playlists the output
// is switched between free-running and its clock.
class Stage {
 public:
  static Stage& shared() {
    static Stage stage;
    return stage;
  }

  const std::string& error() const { return error_; }
  testing_support::ScriptedEnginePlayout& playout() { return playout_; }

 private:
  Stage() {
    standin::PlayoutEngineSettings settings;
    settings.bundle = VZ_STANDIN_BUNDLE;
    settings.displayModeName = "1080p25";
    error_ = playout_.start(settings);
  }

  testing_support::ScriptedEnginePlayout playout_;
  std::string error_;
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
    const auto played = stage.playout().play(clips, true, kPlayLimit);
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
    auto& playout = stage.playout();
    const auto played =
        playout.play(clips, false, kPlayLimit, [&] { ratios.push_back(playout.engine()->performanceRatios()); });
    if (!played.error.empty()) return state.SkipWithError(played.error.c_str());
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

BENCHMARK(BM_FreeRunningAgainstFfmpeg)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RealTimeRatios)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
