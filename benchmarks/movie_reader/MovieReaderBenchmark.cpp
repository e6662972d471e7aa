// The movie reader against the ffmpeg tools, in the same run:
// - open and load the information of small fixtures vs `ffprobe -show_streams`
//   on each (target: at most 1.5 times its time);
// - sequential bytes through the page ring's read callback vs
//   `dd iflag=direct bs=1M` over the same large file (target: at least 0.9
//   times its throughput).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "media/readers/io/CVNFileContext.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "tests/common/MediaFixtures.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/common/TemporaryDirectory.h"

namespace {


using bench::secondsOf;

// Both benchmarks share this directory, made on the first call. The object is never deleted, so
// the reference stays valid until the process ends, even during static destruction.
testing_support::TemporaryDirectory& folder() {
  static auto* directory = new testing_support::TemporaryDirectory;
  return *directory;
}

const std::vector<std::filesystem::path>& fixtures() {
  // The lambda runs once, on the first call, and later calls return the same list. That first call
  // comes inside the benchmark loop but outside both secondsOf calls, so encoding the clips stays
  // out of the counters.
  static const std::vector<std::filesystem::path> paths = [] {
    const std::vector<std::pair<std::string, std::string>> specs{
        {"b.mov", "-c:v mpeg4 -c:a pcm_s16le"}, {"b.mp4", "-c:v libx264 -c:a aac"},
        {"b.mxf", "-c:v mpeg2video -c:a pcm_s16le"}, {"b.ts", "-c:v mpeg2video -c:a mp2"},
        {"b.mkv", "-c:v mpeg4 -c:a flac"}};
    std::vector<std::filesystem::path> made;
    for (const auto& [name, codecs] : specs) {
      const auto path = folder() / name;
      testing_support::runCommand(
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
          "sine=sample_rate=48000:duration=2 " + codecs + " " + testing_support::shellQuoted(path));
      made.push_back(path);
    }
    return made;
  }();
  return paths;
}

void BM_OpenAndLoadInfoVersusFFprobe(benchmark::State& state) {
  double reader = 0, ffprobe = 0;
  for (auto _ : state) {
    for (const auto& path : fixtures()) {
      // The movie is built, loaded and destroyed inside the timed lambda, so its teardown counts
      // too, just as ffprobe's time covers its whole process.
      reader += secondsOf([&] {
        media::CVNFFmpegMovieAssetReader movie(media::MediaURL::fileURLWithPath(path), "bench");
        movie.loadInfo(false, false);
        benchmark::DoNotOptimize(movie.isValid());
      });
      ffprobe += secondsOf([&] {
        testing_support::runCommand("ffprobe -v error -show_streams " + testing_support::shellQuoted(path) +
                                    " > /dev/null");
      });
    }
  }
  // Milliseconds per pass over all five fixtures, not per file: 0.25 s summed over 5 iterations
  // gives 50 ms.
  state.counters["reader_ms"] = 1000 * reader / static_cast<double>(state.iterations());
  state.counters["ffprobe_ms"] = 1000 * ffprobe / static_cast<double>(state.iterations());
  state.counters["time_ratio"] = reader / ffprobe;  // target <= 1.5
}
BENCHMARK(BM_OpenAndLoadInfoVersusFFprobe)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SequentialReadVersusDirectDd(benchmark::State& state) {
  const auto path = folder() / "large.bin";
  const std::int64_t megabytes = state.range(0);
  // Random bytes keep the file system from compressing the data, which would flatter the read
  // speed. The file is written before the loop, so no run times it.
  testing_support::runCommand("dd if=/dev/urandom of=" + testing_support::shellQuoted(path) +
                              " bs=1M count=" + std::to_string(megabytes) + " status=none");
  std::vector<std::uint8_t> buffer(media::CVNFileContext::kPageSize);
  // Fastest of interleaved runs for each side (the machine is shared).
  bench::FastestRun ourRuns, ddRuns;
  for (auto _ : state) {
    ourRuns.add(secondsOf([&] {
      media::CVNFileContext context;
      context.openFile(path);
      context.allocateMemoryPages(1, media::CVNFileContext::kPageSize);
      std::int64_t total = 0;
      // A count of zero or below ends the loop, so a failed read looks like the end of the file
      // here; the total checked below tells them apart.
      for (int count; (count = media::CVNFileContext::readCallback(&context, buffer.data(),
                                                                   static_cast<int>(buffer.size()))) > 0;) {
        total += count;
      }
      if (total != megabytes * 1048576) state.SkipWithError("short read");
    }));
    ddRuns.add(secondsOf([&] {
      // Direct input bypasses the page cache, so dd does not profit from the pass that has just
      // read the same file.
      testing_support::runCommand("dd if=" + testing_support::shellQuoted(path) +
                                  " of=/dev/null iflag=direct bs=1M status=none");
    }));
  }
  const double bytes = static_cast<double>(megabytes) * 1048576;
  // Sizes are binary but the rate is decimal: 1024 MiB is 1073.7 MB, so a 2 s run shows about 537.
  state.counters["ours_MBps"] = bytes / ourRuns.seconds() / 1e6;
  state.counters["dd_MBps"] = bytes / ddRuns.seconds() / 1e6;
  // Both sides read the same bytes, so the throughput ratio is the inverse time ratio: dd at 1.8 s
  // against 2.0 s gives 0.9.
  state.counters["throughput_ratio"] = ddRuns.seconds() / ourRuns.seconds();  // target >= 0.9
  std::filesystem::remove(path);
}
BENCHMARK(BM_SequentialReadVersusDirectDd)->Arg(1024)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
