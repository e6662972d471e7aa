// A 24-megapixel camera photo (6000 × 4000, as ffmpeg writes one of fine
// detail at -q:v 2), baseline and made progressive by jpegtran, decoded to
// cover 2400 × 1350 as an image item shows it (the decoder's half size):
// each decode's wall time and the process's resident memory after it. Run
// it beside a busy process on its core (taskset) to see a loaded machine.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "benchmarks/BenchmarkSupport.h"
#include "platform/media/ScaledImageDecoding.h"

namespace {

namespace media = platform::media;

// The photo, made once; empty when ffmpeg or jpegtran failed.
std::filesystem::path photo(bool progressive) {
  const std::filesystem::path folder = bench::memoryScratchFolder("progressive-photo");
  const std::filesystem::path baseline = folder / "baseline.jpg";
  const std::filesystem::path made = progressive ? folder / "progressive.jpg" : baseline;
  if (std::filesystem::exists(made)) return made;
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=6000x4000 -frames:v 1 -vf "
                        "drawbox=x=2000:y=1333:w=2000:h=1334:color=0x00FF00:t=fill -q:v 2 '" + baseline.string() + "'";
  if (!std::filesystem::exists(baseline) && std::system(command.c_str()) != 0) return {};
  command = "jpegtran -progressive -outfile '" + made.string() + "' '" + baseline.string() + "'";
  if (progressive && std::system(command.c_str()) != 0) return {};
  return made;
}

void decodePhoto(benchmark::State& state, bool progressive) {
  const std::filesystem::path file = photo(progressive);
  if (file.empty()) {
    state.SkipWithError("ffmpeg or jpegtran could not make the photo");
    return;
  }
  media::ScaledImageLimits limits;
  limits.shown = {2400, 1350};
  for (auto _ : state) {
    const auto decoded = media::decodeScaledImage(file, limits);
    if (!decoded) {
      state.SkipWithError(decoded.error().describe().c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded->picture);
  }
  state.counters["resident_MB"] = bench::residentBytes() / (1 << 20);
  state.counters["load"] = bench::machineLoad();
}

void BM_BaselinePhoto(benchmark::State& state) { decodePhoto(state, false); }
void BM_ProgressivePhoto(benchmark::State& state) { decodePhoto(state, true); }
BENCHMARK(BM_BaselinePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgressivePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
