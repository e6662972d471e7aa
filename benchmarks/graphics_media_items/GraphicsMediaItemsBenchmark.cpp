// Media items on the composition renderer's output path.
//
// Movies: 1, 2 and 4 movie items (640 x 360 each) play the same 1280 x 720
// 50p H.264 clip of 400 frames in a 1080p50 BGRA output; each output frame is
// drawn into a target and read back, as the mixer's GPU path does, as fast as
// it goes. Ours: pictures decoded and drawn a second, over every item, from
// the files being set to the last picture of every item drawn (information,
// opening and read-ahead included). The peer: as many `ffmpeg -threads 4
// -benchmark` processes at once decoding the clip, frames a second over all.
// The target compares these. To tell decoding from drawing, ours runs again
// with the output left undrawn: each frame only pulls every item's player
// (its pictures taken and made into textures on the GPU, as for drawing), with
// no 1080p frame drawn or read back; its rate over the peer's is the decoding
// share's ratio, and what the drawn run loses against it is the drawing's.
//
// Sequence: an image sequence item of 100 PNGs of 1920 x 1080, from the file
// being set to every picture decoded and uploaded; the peer `ffmpeg -i
// shot_%04d.png -f null -`. Counters: both rates and ours over the peer's
// (target: at least 0.8).
//
// Stills: a camera's 6000 x 4000 JPEG (a noisy test picture, about 5 MB) set
// on an image item of 320 x 180 and of 1920 x 1080 in a 1080 project, from
// the file being set to the picture decoded and uploaded, the item ready. The
// peer: `djpeg -scale M/8` with the fewest eighths whose picture covers the
// item, its output thrown away. The fastest of three rounds each (the first
// load of a run also makes the items' upload context). Counters: both times
// in milliseconds, ours over the peer's (target: at most 3) and the size the
// item holds.
//
// Slideshow: six clips of 2 s, each setting a full-screen image item of a
// 2160 output to a 24-megapixel photo (6000 x 4000 JPEG) of its own, taken
// as the engine takes them (each clip when it comes within 8 s of the
// output, its picture made ready for it then) and put on air at its start,
// in real time. Counters: the least time a clip's picture was ready before
// its clip (negative: late; the first clip's wait as play starts is
// `first_clip_wait_ms`), the clips late, the most memory the process held
// above what it held before (its pictures and their decoding), and the peer:
// `djpeg -scale M/8` of one photo at the size the item holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/FixedItemsDataSource.h"
#include "benchmarks/RendererOutputFrame.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/EngineQueuePlayer.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "media/readers/StandardAssetReaders.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

namespace {

using namespace platform::gpu;
namespace items = graphics::items;
namespace render = graphics::projects::render;

constexpr std::size_t kWidth = bench::RendererOutputFrame::kWidth, kHeight = bench::RendererOutputFrame::kHeight;
constexpr int kClipFrames = 400;
constexpr int kSequencePictures = 100;
constexpr auto kGiveUpAfter = std::chrono::seconds(120);

std::shared_ptr<const pluginframework::CVNDisplayMode> output1080p50() {
  return pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 50, false);
}

// A playing 1080p50 project standing at its start.
class PlayingProject final : public items::ItemProject {
 public:
  double currentTime() const override { return 0; }
  std::int32_t playbackStatus() const override { return 2; }
  double overridenDuration() const override { return 0; }
  double maxItemStopDuration() const override { return 0; }
  foundation::Size displaySize() const override { return {double(kWidth), double(kHeight)}; }
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const override { return mode_; }

 private:
  const std::shared_ptr<const pluginframework::CVNDisplayMode> mode_ = output1080p50();
};

using Items = bench::FixedItemsDataSource;

// The time of the picture the movie's clip took last; invalid without one.
platform::media::MediaTime takenPicture(const items::CVNCGMovieItem& movie) {
  const auto player = std::dynamic_pointer_cast<items::EngineQueuePlayer>(movie.queuePlayer());
  const auto clip = player ? std::dynamic_pointer_cast<engine::items::CVNMediaQueuePlayerItem>(player->player()->currentItem())
                           : nullptr;
  return clip ? clip->lastDequeuedFramePTS() : platform::media::MediaTime::invalid();
}

// Pictures decoded a second by `count` movie items on `clip`, the output
// drawn and read back after each pull or not drawn; 0 when they did not all end.
double oursMovieFramesPerSecond(const std::shared_ptr<Device>& device, const std::filesystem::path& clip, int count,
                                bool drawOutput) {
  Items source;
  PlayingProject project;
  auto renderer = render::CVNCGCompositionRenderer::makeOutputRenderer(device, &source);
  renderer->setOutputDisplayMode(output1080p50(), platform::media::fourCC("BGRA"));
  std::vector<std::shared_ptr<items::CVNCGMovieItem>> movies;
  for (int i = 0; i < count; ++i) {
    auto movie = items::CVNCGItem::createWithFrame<items::CVNCGMovieItem>({{(i % 2) * 960.0, (i / 2) * 540.0},
                                                                          {640, 360}});
    movie->setProject(&project);
    movie->renderer().setDevice(device);
    movies.push_back(movie);
    source.items.push_back(movie);
  }
  bench::RendererOutputFrame output(*device);
  auto queue = device->newCommandQueue("media items benchmark");
  std::vector<platform::media::MediaTime> lastPicture(movies.size(), platform::media::MediaTime::invalid());
  std::vector<int> drawn(movies.size(), 0);
  double time = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& movie : movies) movie->setURL(clip);
  int ended = 0;
  while (ended < count && std::chrono::steady_clock::now() - start < kGiveUpAfter) {
    platform::RunLoop::main().drainReadyTasks();
    auto buffer = queue->commandBuffer();
    if (drawOutput) {
      output.encode(*renderer, time, *buffer);
    } else {
      for (const auto& movie : movies) {
        if (const auto player = movie->queuePlayer()) player->nextClipLayers(1, buffer.get());
      }
    }
    buffer->commit();
    buffer->waitUntilCompleted(std::chrono::seconds(10));
    if (drawOutput) output.readBack();
    time += 0.02;
    ended = 0;
    for (std::size_t i = 0; i < movies.size(); ++i) {
      // A picture taken anew is one decoded; the pull waited for the player, so its fields are settled.
      const auto picture = takenPicture(*movies[i]);
      if (picture.isValid() && !(picture == lastPicture[i])) ++drawn[i];
      lastPicture[i] = picture;
      ended += drawn[i] >= kClipFrames;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ended < count) return 0;
  return double(count) * kClipFrames / seconds;
}

// Frames a second of `count` ffmpeg processes decoding `clip` at once.
double ffmpegMovieFramesPerSecond(const std::filesystem::path& clip, int count) {
  const std::string command = "ffmpeg -v error -threads 4 -benchmark -i '" + clip.string() + "' -f null - 2>/dev/null";
  const double seconds = bench::secondsOf([&] {
    std::vector<FILE*> decoders;
    for (int i = 0; i < count; ++i) decoders.push_back(::popen(command.c_str(), "r"));
    for (FILE* decoder : decoders) {
      if (decoder) ::pclose(decoder);
    }
  });
  return double(count) * kClipFrames / seconds;
}

void BM_MovieItems720p50(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto device = Device::create();
  bench::TemporaryFolder folder("media-items-benchmark");
  const auto clip = folder.path() / "clip.mp4";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=50 -frames:v " +
                           std::to_string(kClipFrames) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
                           clip.string() + "'";
  if (!device || std::system(make.c_str()) != 0) {
    state.SkipWithError("no GPU device or no ffmpeg");
    return;
  }
  double ours = 0;
  double oursUndrawn = 0;
  bench::FastestRun peerRun;
  for (auto _ : state) {
    // Alternating sides, the best of each: other load on the machine only ever slows a side.
    for (int round = 0; round < 2; ++round) {
      ours = std::max(ours, oursMovieFramesPerSecond(device.value(), clip, count, true));
      oursUndrawn = std::max(oursUndrawn, oursMovieFramesPerSecond(device.value(), clip, count, false));
      peerRun.add(1 / ffmpegMovieFramesPerSecond(clip, count));
    }
  }
  const double peer = 1 / peerRun.seconds();
  state.counters["ours_fps"] = ours;
  state.counters["ffmpeg_fps"] = peer;
  state.counters["ours_vs_ffmpeg"] = peer > 0 ? ours / peer : 0;
  state.counters["ours_undrawn_fps"] = oursUndrawn;
  state.counters["ours_undrawn_vs_ffmpeg"] = peer > 0 ? oursUndrawn / peer : 0;
  state.counters["load"] = bench::machineLoad();
}

// Seconds for a sequence item to decode and upload every picture of `first`'s sequence; 0 when it did not.
double oursSequenceSeconds(const std::shared_ptr<Device>& device, const std::filesystem::path& first) {
  auto sequence = items::CVNCGItem::createWithFrame<items::CVNCGImageSequenceItem>({{0, 0}, {192, 108}});
  sequence->renderer().setDevice(device);
  auto target = device->newTexture({PixelFormat::BGRA8Unorm, 192, 108,
                                    kTextureUsageShaderRead | kTextureUsageRenderTarget}).value();
  auto queue = device->newCommandQueue("sequence benchmark");
  engine::CVNGraphicContext context;
  context.showWholeOutput({192, 108});
  const double seconds = bench::secondsOf([&] {
    sequence->setURL(first);
    items::ImageItemLoading::shared().waitUntilIdle(kGiveUpAfter);
    // The first pass uploads what was decoded.
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = LoadAction::Clear;
    auto buffer = queue->commandBuffer();
    items::GpuItemCommandBuffer encoder(buffer);
    sequence->prepareForTime(0);
    sequence->render(&context, encoder, pass);
    buffer->commit();
    buffer->waitUntilCompleted(std::chrono::seconds(60));
  });
  return sequence->textureCount() == kSequencePictures ? seconds : 0;
}

void BM_SequenceOf100Pngs1080(benchmark::State& state) {
  auto device = Device::create();
  bench::TemporaryFolder folder("sequence-benchmark");
  const std::string pattern = (folder.path() / "shot_%04d.png").string();
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                           std::to_string(kSequencePictures) + " -start_number 0 '" + pattern + "'";
  if (!device || std::system(make.c_str()) != 0) {
    state.SkipWithError("no GPU device or no ffmpeg");
    return;
  }
  const std::string decode = "ffmpeg -v error -start_number 0 -i '" + pattern + "' -f null - 2>/dev/null";
  bench::FastestRun oursRun;
  bench::FastestRun peerRun;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      if (const double seconds = oursSequenceSeconds(device.value(), folder.path() / "shot_0000.png"); seconds > 0)
        oursRun.add(seconds);
      peerRun.add(bench::secondsOf([&] { (void)std::system(decode.c_str()); }));
    }
  }
  const double ours = kSequencePictures / oursRun.seconds();
  const double peer = kSequencePictures / peerRun.seconds();
  state.counters["ours_pictures_per_s"] = ours;
  state.counters["ffmpeg_pictures_per_s"] = peer;
  state.counters["ours_vs_ffmpeg"] = ours / peer;
  state.counters["load"] = bench::machineLoad();
}

// Seconds for an image item of `size` to make `still` ready; 0 when it did not. `held`: its texture's size.
double oursStillSeconds(const std::shared_ptr<Device>& device, const std::filesystem::path& still,
                        foundation::Size size, foundation::Size* held) {
  PlayingProject project;
  auto item = items::CVNCGItem::createWithFrame<items::CVNCGImageItem>({{0, 0}, size});
  item->setProject(&project);
  item->renderer().setDevice(device);
  const double seconds = bench::secondsOf([&] {
    item->setURL(still);
    items::ImageItemLoading::shared().waitUntilIdle(kGiveUpAfter);
  });
  const auto texture = item->renderer().texture();
  if (!item->isReadyForPlayback() || !texture) return 0;
  *held = {double(texture->width()), double(texture->height())};
  return seconds;
}

void BM_CameraStillInItem(benchmark::State& state) {
  const foundation::Size size{double(state.range(0)), double(state.range(1))};
  constexpr int kStillWidth = 6000, kStillHeight = 4000;
  auto device = Device::create();
  bench::TemporaryFolder folder("still-benchmark");
  const auto still = folder.path() / "camera.jpg";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kStillWidth) + "x" +
                           std::to_string(kStillHeight) + " -vf noise=alls=6:allf=t -frames:v 1 -q:v 2 '" +
                           still.string() + "'";
  if (!device || std::system(make.c_str()) != 0 || std::system("djpeg -version </dev/null >/dev/null 2>&1") != 0) {
    state.SkipWithError("no GPU device, ffmpeg or djpeg");
    return;
  }
  int eighths = 1;
  while (eighths < 8 && (kStillWidth * eighths + 7) / 8 < size.width) ++eighths;
  while (eighths < 8 && (kStillHeight * eighths + 7) / 8 < size.height) ++eighths;
  const std::string decode = "djpeg -scale " + std::to_string(eighths) + "/8 -outfile /dev/null '" +
                             still.string() + "'";
  bench::loadIntoPageCache(still);
  foundation::Size held;
  bench::FastestRun oursRun;
  bench::FastestRun peerRun;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      if (const double seconds = oursStillSeconds(device.value(), still, size, &held); seconds > 0)
        oursRun.add(seconds);
      peerRun.add(bench::secondsOf([&] { (void)std::system(decode.c_str()); }));
    }
  }
  state.counters["ours_ms"] = oursRun.seconds() * 1000;
  state.counters["djpeg_ms"] = peerRun.seconds() * 1000;
  state.counters["djpeg_eighths"] = eighths;
  state.counters["ours_vs_djpeg"] = oursRun.seconds() / peerRun.seconds();
  state.counters["held_width"] = held.width;
  state.counters["held_height"] = held.height;
  state.counters["load"] = bench::machineLoad();
}

void BM_SlideshowOf24MpPhotos2160(benchmark::State& state) {
  using namespace std::chrono_literals;
  constexpr int kClips = 6;
  constexpr auto kClipLength = 2s;
  constexpr auto kReadAhead = 8s;  // the media session's
  const foundation::Size output{3840, 2160};
  auto device = Device::create();
  bench::TemporaryFolder folder("slideshow-benchmark");
  std::vector<std::filesystem::path> photos;
  const char* centres[] = {"red", "green", "blue", "yellow", "cyan", "magenta"};
  for (int i = 0; i < kClips; ++i) {
    photos.push_back(folder.path() / ("photo" + std::to_string(i) + ".jpg"));
    const std::string make = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=6000x4000 -vf "
                                         "drawbox=x=2000:y=1333:w=2000:h=1334:color=") +
                             centres[i] + ":t=fill,noise=alls=6:allf=t -frames:v 1 -q:v 2 '" +
                             photos.back().string() + "'";
    if (!device || std::system(make.c_str()) != 0) {
      state.SkipWithError("no GPU device or ffmpeg");
      return;
    }
    bench::loadIntoPageCache(photos.back());
  }
  // The fewest eighths covering the output's 3840 columns: 6/8 (4500 x 3000), scaled on to 3840 x 2560.
  const std::string decode = "djpeg -scale 6/8 -outfile /dev/null '" + photos.front().string() + "'";
  if (std::system("djpeg -version </dev/null >/dev/null 2>&1") != 0) {
    state.SkipWithError("no djpeg");
    return;
  }
  double leastMargin = 1e9, firstWait = 0, mostHeld = 0;
  int late = 0;
  for (auto _ : state) {
    PlayingProject project;
    auto item = items::CVNCGItem::createWithFrame<items::CVNCGImageItem>({{0, 0}, output});
    item->setProject(&project);
    item->renderer().setDevice(device.value());
    const double before = bench::residentBytes();
    const auto clipID = [](int clip) { return "clip" + std::to_string(clip); };
    // A clip is taken when its start comes within the read-ahead of the output's.
    const int clipsAhead = static_cast<int>(kReadAhead / kClipLength);
    int taken = 0;
    const auto takeClipsUpTo = [&](int last) {
      for (; taken < kClips && taken <= last; ++taken) item->prepareFileForClip(clipID(taken), photos[taken]);
    };
    // Play: the first clip and those within the read-ahead are taken, the first waits for its picture.
    const auto play = std::chrono::steady_clock::now();
    takeClipsUpTo(clipsAhead);
    while (!item->isFileReadyForClip(clipID(0)) && std::chrono::steady_clock::now() - play < kGiveUpAfter)
      std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    firstWait = bench::secondsIn(start - play) * 1000;
    for (int clip = 0; clip < kClips; ++clip) {
      const auto due = start + kClipLength * clip;
      std::optional<std::chrono::steady_clock::time_point> readyAt;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!readyAt && item->isFileReadyForClip(clipID(clip))) readyAt = now;
        mostHeld = std::max(mostHeld, bench::residentBytes() - before);
        if (now >= due && (readyAt || now - due > kGiveUpAfter)) break;
        std::this_thread::sleep_for(5ms);
      }
      if (clip > 0) {
        const double margin = bench::secondsIn(due - *readyAt) * 1000;
        leastMargin = std::min(leastMargin, margin);
        late += margin < 0;
      }
      item->setFileURLForClip(clipID(clip), photos[clip]);
      takeClipsUpTo(clip + clipsAhead);
    }
    items::ImageItemLoading::shared().waitUntilIdle(kGiveUpAfter);
  }
  bench::FastestRun peerRun;
  for (int round = 0; round < 3; ++round) peerRun.add(bench::secondsOf([&] { (void)std::system(decode.c_str()); }));
  state.counters["least_ready_before_clip_ms"] = leastMargin;
  state.counters["clips_late"] = late;
  state.counters["first_clip_wait_ms"] = firstWait;
  state.counters["most_held_MiB"] = mostHeld / bench::kMiB;
  state.counters["djpeg_ms"] = peerRun.seconds() * 1000;
  state.counters["load"] = bench::machineLoad();
}

BENCHMARK(BM_MovieItems720p50)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceOf100Pngs1080)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraStillInItem)->Args({320, 180})->Args({1920, 1080})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlideshowOf24MpPhotos2160)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LP_NUM_THREADS", "4", 0);
  media::registerStandardAssetReaders();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
