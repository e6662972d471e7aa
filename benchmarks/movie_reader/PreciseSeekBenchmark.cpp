// Random precise seeks a second on three clips (MXF MPEG-2 1080i, MP4 H.264,
// MOV ProRes), each one shown: a session's quick precise scrub, waited for
// until the frame holding the time is at the head of its queue, against
// `ffmpeg -ss T -i clip -frames:v 1 -f null -` for the same times in the same
// run (target: at least as many a second; the session keeps its file open,
// ffmpeg opens it for every seek).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/sessions/CVNDecompressionSession.h"
#include "tests/common/MediaFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SeekClip {
  const char* name;
  const char* codecs;
};

constexpr double kClipSeconds = 10.0;
constexpr int kSeeksPerClip = 12;

const SeekClip kClips[] = {
    {"seek.mxf", "-s 1920x1080 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 12 -bf 2 -flags +ildct+ilme -top 1"},
    {"seek.mp4", "-s 1920x1080 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50"},
    {"seek.mov", "-s 1280x720 -c:v prores_ks -profile:v 2"},
};

// The frame holding `seconds` has its display start at this time (25 fps).
double frameStart(double seconds) { return std::floor(seconds * 25 + 1e-9) / 25; }

// Seconds the session takes to show each time; negative when a seek never showed its frame.
double sessionSeconds(const std::string& file, const std::vector<double>& times) {
  auto delegateQueue = std::make_shared<platform::SerialQueue>("bench.seek.delegate");
  auto session = media::CVNDecompressionSession::createWithMediaURL(media::MediaURL::fileURLWithPath(file),
                                                                    std::string("seek"), {}, delegateQueue);
  while (session->status() < media::kSessionStatusInitialized) std::this_thread::yield();
  session->setOutputFrameDuration(platform::media::MediaTime::make(1, 25));
  if (!session->startBuffering()) return -1;
  session->setAllowedBufferPercentage(1.0);
  double total = 0;
  for (const double seconds : times) {
    const auto start = Clock::now();
    session->scrubToTime(seconds, true, true);
    const auto limit = start + std::chrono::seconds(20);
    for (;;) {
      const auto head = session->videoBufferHead();
      if (head && std::abs(head->presentationTimeStamp().seconds() - frameStart(seconds)) < 1e-3) break;
      if (Clock::now() > limit) return -1;
      std::this_thread::yield();
    }
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  session->discard();
  return total;
}

void BM_PreciseSeeksVersusFFmpeg(benchmark::State& state) {
  bench::TemporaryFolder folder("precise-seek-bench");
  media::CVNFFmpegMovieAssetReader::registerMovieReader();
  std::mt19937 random(68);
  std::uniform_real_distribution<double> anyTime(0.0, kClipSeconds - 0.04);
  double oursTotal = 0;
  double theirsTotal = 0;
  for (auto _ : state) {
    for (const SeekClip& clip : kClips) {
      const auto path = folder.path() / clip.name;
      if (!std::filesystem::exists(path) &&
          !testing_support::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=rate=25:duration=10 " +
                                       std::string(clip.codecs) + " -timecode 10:00:00:00 " +
                                       testing_support::shellQuoted(path))) {
        state.SkipWithError("ffmpeg could not make a clip");
        return;
      }
      std::vector<double> times(kSeeksPerClip);
      for (double& time : times) time = anyTime(random);
      const double ours = sessionSeconds(path.string(), times);
      if (ours < 0) {
        state.SkipWithError((std::string("a seek never showed its frame in ") + clip.name).c_str());
        return;
      }
      const double theirs = bench::secondsOf([&] {
        for (const double time : times) {
          testing_support::runCommand("ffmpeg -nostdin -loglevel error -ss " + std::to_string(time) + " -i " +
                                      testing_support::shellQuoted(path) + " -frames:v 1 -f null -");
        }
      });
      state.counters[std::string(clip.name) + "_ratio"] = theirs / ours;
      oursTotal += ours;
      theirsTotal += theirs;
    }
  }
  const double seeks = static_cast<double>(state.iterations()) * kSeeksPerClip * std::size(kClips);
  state.counters["ours_seeks_per_s"] = seeks / oursTotal;
  state.counters["ffmpeg_seeks_per_s"] = seeks / theirsTotal;
  state.counters["speed_ratio"] = theirsTotal / oursTotal;  // target >= 1
}
BENCHMARK(BM_PreciseSeeksVersusFFmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
