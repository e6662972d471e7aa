// Time for a decompression session to fill its 8 s read-ahead from a 1080p
// H.264 + AAC movie, beside `ffmpeg -i f -t 8 -c copy -f null -` of the same
// file in the same run; the session's memory once filled against the
// compressed bytes of those 8 s plus the audio ring; and the time to decode
// and hand out every frame beside ffmpeg decoding the file.
//
// A session's memory is what one more session costs a running process: the
// growth of its anonymous resident memory once filled and rested (a clip
// waiting for its turn), after a first small session has paid what the
// process pays once (library code paged in, codec tables, thread arenas),
// with the heap that session freed given back first so the measured one
// cannot hide in it, and with the heap thresholds the node and the
// application fix at start. The process's whole resident growth through
// both sessions is reported beside it.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "benchmarks/BenchmarkSupport.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/sessions/CVNDecompressionSession.h"
#include "platform/application/ProcessHeap.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 10 s 25 fps H.264 + AAC movie of `size` in `folder`; empty when ffmpeg fails.
std::string makeMovie(const bench::TemporaryFolder& folder, const std::string& name, const std::string& size,
                      const std::string& bitRate) {
  const std::string file = (folder.path() / name).string();
  if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25:duration=10 -f lavfi -i "
                   "sine=frequency=440:duration=10 -ac 2 -c:v libx264 -preset ultrafast -b:v " + bitRate +
                   " -pix_fmt yuv420p -c:a aac '" + file + "'")
                      .c_str()) != 0) {
    return {};
  }
  return file;
}

// 1080p25 at 10 Mb/s.
std::string makeHDMovie(const bench::TemporaryFolder& folder) { return makeMovie(folder, "hd.mov", "1920x1080", "10M"); }

// Anonymous resident bytes: the process's own memory, without the code of
// the libraries it maps, which every process shares.
double anonymousResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) * 1024;  // given in kB
  }
  return 0;
}

// The HD fixture with the movie reader registered; empty, and the run
// skipped, when ffmpeg cannot make it.
std::string preparedHDMovie(benchmark::State& state, const bench::TemporaryFolder& folder) {
  const std::string file = makeHDMovie(folder);
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return file;
  }
  media::CVNFFmpegMovieAssetReader::registerMovieReader();
  return file;
}

std::shared_ptr<media::CVNDecompressionSession> initialisedSession(
    const std::string& file, const std::shared_ptr<platform::SerialQueue>& delegateQueue) {
  auto session = media::CVNDecompressionSession::createWithMediaURL(media::MediaURL::fileURLWithPath(file),
                                                                    std::string("bench"), {}, delegateQueue);
  while (session->status() < media::kSessionStatusInitialized) std::this_thread::yield();
  return session;
}

// A session filled to its read-ahead; null when it would not start.
std::shared_ptr<media::CVNDecompressionSession> filledSession(
    const std::string& file, const std::shared_ptr<platform::SerialQueue>& delegateQueue) {
  auto session = initialisedSession(file, delegateQueue);
  if (!session->startBuffering()) return nullptr;
  while (session->numberOfFramesRead() == 0 || session->isReading()) std::this_thread::yield();
  return session;
}

void BM_FillReadAheadAgainstFFmpegCopy(benchmark::State& state) {
  platform::useFixedHeapThresholds();
  bench::TemporaryFolder folder("sessions-bench");
  const std::string file = preparedHDMovie(state, folder);
  if (file.empty()) return;
  const std::string small = makeMovie(folder, "small.mov", "320x240", "1M");
  const auto delegateQueue = std::make_shared<platform::SerialQueue>("bench.delegate");
  const std::string peer = "ffmpeg -nostdin -v error -i '" + file + "' -t 8 -c copy -f null -";
  double sessionSeconds = 0;
  double peerSeconds = 0;
  const double processBefore = bench::residentBytes();
  if (auto first = small.empty() ? nullptr : filledSession(small, delegateQueue)) first->discard();
  ::malloc_trim(0);
  double growth = 0;
  double processGrowth = 0;
  double ring = 0;
  for (auto _ : state) {
    const double before = anonymousResidentBytes();
    const auto start = Clock::now();
    auto session = filledSession(file, delegateQueue);
    if (!session) {
      state.SkipWithError("the session did not start buffering");
      return;
    }
    sessionSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    // A filled session waiting for its turn: once reading has rested, the reader's pages go back.
    auto* reader = dynamic_cast<media::CVNFFmpegMovieAssetReader*>(session->asset().get());
    const auto restLimit = Clock::now() + std::chrono::seconds(3);
    while (reader && reader->fileContext().usesMemoryPages() && Clock::now() < restLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Later rounds reuse the memory the first one freed: only the first counts.
    if (growth == 0) {
      growth = anonymousResidentBytes() - before;
      processGrowth = bench::residentBytes() - processBefore;
    }
    ring = static_cast<double>(session->circularAudioBuffer() ? session->circularAudioBuffer()->byteCapacity() : 0);
    session->discard();
    session.reset();

    const auto peerStart = Clock::now();
    if (std::system(peer.c_str()) != 0) state.SkipWithError("ffmpeg copy failed");
    peerSeconds += std::chrono::duration<double>(Clock::now() - peerStart).count();
  }
  const double compressed = bench::compressedBytesBefore(file, 8.0);
  state.counters["session_s"] = sessionSeconds / static_cast<double>(state.iterations());
  state.counters["ffmpeg_copy_s"] = peerSeconds / static_cast<double>(state.iterations());
  state.counters["time_ratio"] = sessionSeconds / peerSeconds;
  state.counters["session_growth_MB"] = growth / 1e6;
  state.counters["process_rss_growth_MB"] = processGrowth / 1e6;
  state.counters["compressed_plus_ring_MB"] = (compressed + ring) / 1e6;
  state.counters["memory_ratio"] = growth / (compressed + ring);  // target <= 1.3
}

// Every frame of the file decoded and handed out as fast as the client can
// take them, beside ffmpeg decoding the same file to the same pixel format.
void BM_PlayOutAgainstFFmpegDecode(benchmark::State& state) {
  bench::TemporaryFolder folder("sessions-decode-bench");
  const std::string file = preparedHDMovie(state, folder);
  if (file.empty()) return;
  const auto delegateQueue = std::make_shared<platform::SerialQueue>("bench.delegate");
  const std::string peer = "ffmpeg -nostdin -v error -i '" + file + "' -pix_fmt uyvy422 -f null -";
  double sessionSeconds = 0;
  double peerSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto session = initialisedSession(file, delegateQueue);
    session->setOutputFrameDuration(platform::media::MediaTime::make(1, 25));
    if (!session->startBuffering()) {
      state.SkipWithError("the session did not start buffering");
      return;
    }
    session->setAllowedBufferPercentage(1.0);
    std::int64_t frames = 0;
    while (!session->isFinishedPlaying()) {
      if (session->nextVideoSampleBuffer()) {
        ++frames;
        session->nextAudioSamples(1920);
      } else {
        std::this_thread::yield();
      }
    }
    sessionSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["frames"] = static_cast<double>(frames);
    session->discard();
    session.reset();

    const auto peerStart = Clock::now();
    if (std::system(peer.c_str()) != 0) state.SkipWithError("ffmpeg decode failed");
    peerSeconds += std::chrono::duration<double>(Clock::now() - peerStart).count();
  }
  state.counters["session_s"] = sessionSeconds / static_cast<double>(state.iterations());
  state.counters["ffmpeg_decode_s"] = peerSeconds / static_cast<double>(state.iterations());
  // Speed relative to ffmpeg: above 1 is faster.
  state.counters["speed_ratio"] = peerSeconds / sessionSeconds;
}

BENCHMARK(BM_PlayOutAgainstFFmpegDecode)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillReadAheadAgainstFFmpegCopy)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
