// The damaged lossy WebP the image fuzzer found (a frame declaring 2368 ×
// 15256 pixels over 1,292 bytes) on each road a still takes: the node's
// listing and thumbnail, the still clip's reader loading and drawing its one
// picture (on air), a transition's image and an audio file's cover, and
// ImageSource decoding it whole as its other users do. Each run's wall time;
// the counter "refused" is 1 where the road ended with no picture.

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "engine/transitions/CVNTransition.h"
#include "media/readers/audio/CoverArtwork.h"
#include "media/readers/image/CVNImageAssetReader.h"
#include "node-standin/media/MediaProbe.h"
#include "node-standin/media/Thumbnailer.h"
#include "platform/media/ImageSource.h"

namespace {

const std::filesystem::path kStill = VZ_DAMAGED_STILL;

std::vector<std::uint8_t> stillBytes() {
  std::ifstream in(kStill, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `road` answers whether it gave a picture.
void timeRoad(benchmark::State& state, const std::function<bool()>& road) {
  if (stillBytes().size() != 1292) {
    state.SkipWithError("the damaged still is not in the image fuzzer's seeds");
    return;
  }
  bool pictured = false;
  for (auto _ : state) pictured = road();
  state.counters["refused"] = pictured ? 0 : 1;
}

void BM_Listing(benchmark::State& state) {
  timeRoad(state, [] { return standin::probeMediaFile(kStill).invalidReason == standin::InvalidReason::None; });
}

void BM_Thumbnail(benchmark::State& state) {
  timeRoad(state, [] { return standin::makeThumbnail(kStill, 0).ok(); });
}

void BM_StillClipOnAir(benchmark::State& state) {
  timeRoad(state, [] {
    media::CVNImageAssetReader reader(media::MediaURL::fileURLWithPath(kStill), "still");
    std::promise<void> loaded;
    reader.loadInfoWithMetadata(false, false, [&] { loaded.set_value(); });
    loaded.get_future().wait();
    return reader.isValid() && reader.nextSampleBufferForTrackIndex(nullptr) != nullptr;
  });
}

void BM_TransitionImage(benchmark::State& state) {
  timeRoad(state, [] {
    engine::CVNTransition transition;
    transition.setThumbnailAsData(stillBytes());
    return transition.thumbnail() != nullptr;
  });
}

void BM_Cover(benchmark::State& state) {
  timeRoad(state, [] { return !media::jpegFromPicture(stillBytes()).empty(); });
}

void BM_ImageSourceWhole(benchmark::State& state) {
  timeRoad(state, [] {
    auto source = platform::media::ImageSource::createWithData(stillBytes());
    return source.ok() && (*source)->createImage().ok();
  });
}

BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StillClipOnAir)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransitionImage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Cover)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImageSourceWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
