// The composition renderer at 1920x1080: the main video (a full-frame
// texture) under N image items (192 x 108 pictures spread over the frame),
// each frame drawn into a BGRA target and read back, as the mixer's GPU path
// does. The peer is a minimal OpenGL program on its own surfaceless context
// drawing one full-frame textured quad per layer (N + 1), blended, and
// reading the target back with glReadPixels. Counters: frames a second of
// each side and their ratio (target: ours at least 0.8 of the peer's), our
// 99th-percentile frame time and the allocations of one of our frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/FixedItemsDataSource.h"
#include "benchmarks/MinimalGlProgram.h"
#include "benchmarks/RendererOutputFrame.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace platform::gpu;
namespace render = graphics::projects::render;

constexpr std::size_t kWidth = bench::RendererOutputFrame::kWidth, kHeight = bench::RendererOutputFrame::kHeight;
constexpr int kFrames = 50;

// The main player's clip: one full-frame picture, always the current clip.
engine::ClipLayers stillClip(std::shared_ptr<Texture> texture) {
  engine::ClipLayers clip;
  clip.layers[1].texture = std::move(texture);
  clip.layers[1].texturePixelFormat = platform::media::fourCC("BGRA");
  clip.layers[1].zOrder = 1;
  return clip;
}

using Items = bench::FixedItemsDataSource;

std::vector<std::uint8_t> picture(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t at = 0; at < pixels.size(); ++at) pixels[at] = std::uint8_t(at * 2654435761u >> 24) | 0x80;
  return pixels;
}

struct Side {
  double framesPerSecond = 0;
  double p99Milliseconds = 0;
  double allocationsPerFrame = 0;
};

Side ours(const std::shared_ptr<Device>& device, const std::filesystem::path& picturePath, int itemCount) {
  Items source;
  auto renderer = render::CVNCGCompositionRenderer::makeOutputRenderer(device, &source);
  auto video = device->newTexture({PixelFormat::BGRA8Unorm, kWidth, kHeight, kTextureUsageShaderRead}).value();
  const auto videoPixels = picture(kWidth, kHeight);
  video->replaceRegion(videoPixels.data(), kWidth * 4);
  const engine::ClipLayers clip = stillClip(video);
  renderer->setOutputDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 50, false),
                                 platform::media::fourCC("BGRA"));
  for (int i = 0; i < itemCount; ++i) {
    const double x = (i % 10) * 192.0, y = (i / 10 % 10) * 108.0;
    auto item = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGImageItem>({{x, y}, {192, 108}});
    item->setURL(picturePath);
    source.items.push_back(item);
  }
  bench::RendererOutputFrame output(*device);
  auto queue = device->newCommandQueue("renderer benchmark");
  double time = 0;
  auto draw = [&] {
    auto buffer = queue->commandBuffer();
    output.encode(*renderer, time, *buffer, clip);
    buffer->commit();
    buffer->waitUntilCompleted(std::chrono::seconds(10));
    output.readBack();
    time += 0.02;
  };
  renderer->setIsPaused(false);
  // The pictures load and upload, the pipelines compile: not counted.
  draw();
  graphics::items::ImageItemLoading::shared().waitUntilIdle(std::chrono::seconds(60));
  draw();
  draw();
  // Made before counting: neither the list's growth nor wrapping the frame counts as the frames' allocations.
  std::vector<double> frameSeconds;
  frameSeconds.reserve(kFrames);
  const std::function<void()> drawOnce = draw;
  const std::uint64_t allocationsBefore = allocations.load();
  for (int n = 0; n < kFrames; ++n) frameSeconds.push_back(bench::secondsOf(drawOnce));
  const std::uint64_t allocated = allocations.load() - allocationsBefore;
  double total = 0;
  for (double s : frameSeconds) total += s;
  std::sort(frameSeconds.begin(), frameSeconds.end());
  const auto p99 = frameSeconds[std::min(frameSeconds.size() - 1, frameSeconds.size() * 99 / 100)];
  return {kFrames / total, p99 * 1000, double(allocated) / kFrames};
}

// The minimal program: plain GL, one full-frame textured quad per layer, blended.
double minimalFramesPerSecond(int layerCount) {
  const bench::MinimalGlContext context;
  if (!context.ok()) return 0;
  bench::minimalGlProgram("#version 330 core\nlayout(location = 0) in vec2 p; out vec2 t;\n"
                          "void main() { t = p * 0.5 + 0.5; gl_Position = vec4(p, 0, 1); }\n",
                          "#version 330 core\nin vec2 t; out vec4 c; uniform sampler2D s;\n"
                          "void main() { c = texture(s, t); }\n");
  const float quad[] = {-1, -1, -1, 1, 1, -1, 1, 1};
  bench::minimalGlVertices(quad, sizeof quad);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  bench::minimalGlTarget(GL_RGBA8, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE);
  const auto pixels = picture(kWidth, kHeight);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glViewport(0, 0, kWidth, kHeight);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<std::uint8_t> frame(kWidth * kHeight * 4);
  return bench::framesPerSecondOf(kFrames, [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    for (int layer = 0; layer < layerCount; ++layer) glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, frame.data());
  });
}

void BM_CompositionFrame1080(benchmark::State& state) {
  const int itemCount = static_cast<int>(state.range(0));
  auto device = Device::create();
  bench::TemporaryFolder folder("renderer-benchmark");
  const auto picturePath = folder.path() / "item.png";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=192x108 -frames:v 1 '" + picturePath.string() + "'";
  if (!device || std::system(make.c_str()) != 0) {
    state.SkipWithError("no GPU device or no ffmpeg");
    return;
  }
  bench::FastestRun minimalRun;
  Side best;
  for (auto _ : state) {
    // Alternating sides, the best of each: other load on the machine only ever slows a side.
    for (int round = 0; round < 2; ++round) {
      const Side side = ours(device.value(), picturePath, itemCount);
      if (side.framesPerSecond > best.framesPerSecond) best = side;
      minimalRun.add(1 / minimalFramesPerSecond(itemCount + 1));
    }
  }
  const double minimal = 1 / minimalRun.seconds();
  state.counters["ours_fps"] = best.framesPerSecond;
  state.counters["minimal_gl_fps"] = minimal;
  state.counters["ours_vs_minimal"] = minimal > 0 ? best.framesPerSecond / minimal : 0;
  state.counters["ours_p99_ms"] = best.p99Milliseconds;
  state.counters["allocations_per_frame"] = best.allocationsPerFrame;
}

BENCHMARK(BM_CompositionFrame1080)->Arg(10)->Arg(50)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LP_NUM_THREADS", "4", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
