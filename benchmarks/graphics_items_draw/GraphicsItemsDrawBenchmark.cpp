// Graphics items drawn through their drawing operation into a 1080p target on
// the GPU layer, against a minimal OpenGL program drawing the same textured
// quads (one draw each, the same matrix and parameter uploads) on a context
// of its own, the two sides alternating round by round in the same run.
// Target: our frame rate at least 0.8 times the minimal program's.
// Counters (medians over the rounds): frames per second of each side,
// "ratio" (ours over the peer's), allocations per frame of the items'
// drawing (recording and running the frame; a counting allocator replaces
// the global one) and the machine's load.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/MinimalGlQuads.h"
#include "graphics/items/base/CVNCGItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

namespace {

std::atomic<std::uint64_t> gNewCalls{0};

__attribute__((noinline)) void freeCounted(void* block) noexcept { std::free(block); }

void* countedAllocation(std::size_t size, std::size_t alignment) {
  gNewCalls.fetch_add(1, std::memory_order_relaxed);
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size == 0 ? 1 : size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size, 0); }
void* operator new[](std::size_t size) { return countedAllocation(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) { return countedAllocation(size, std::size_t(al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return countedAllocation(size, std::size_t(al)); }
void operator delete(void* block) noexcept { freeCounted(block); }
void operator delete[](void* block) noexcept { freeCounted(block); }
void operator delete(void* block, std::size_t) noexcept { freeCounted(block); }
void operator delete[](void* block, std::size_t) noexcept { freeCounted(block); }
void operator delete(void* block, std::align_val_t) noexcept { freeCounted(block); }
void operator delete[](void* block, std::align_val_t) noexcept { freeCounted(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { freeCounted(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { freeCounted(block); }

namespace {

using graphics::items::CVNCGItem;
using engine::CVNGraphicContext;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTextureSide = 256;
constexpr int kRounds = 5;
constexpr int kFramesPerRound = 4;

std::vector<std::uint8_t> textureBytes() {
  std::vector<std::uint8_t> bytes(kTextureSide * kTextureSide * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// Our side: items through their drawing operation, one command buffer a frame.
class ItemsSide {
 public:
  ItemsSide(std::shared_ptr<platform::gpu::Device> device, int count) : device_(std::move(device)) {
    queue_ = device_->newCommandQueue("graphics_items_draw");
    context_.showWholeOutput({kWidth, kHeight});
    platform::gpu::TextureDescriptor target{platform::gpu::PixelFormat::BGRA8Unorm, kWidth, kHeight,
                                            platform::gpu::kTextureUsageRenderTarget |
                                                platform::gpu::kTextureUsageShaderRead};
    target_ = device_->newTexture(target).value();
    platform::gpu::TextureDescriptor picture{platform::gpu::PixelFormat::BGRA8Unorm, kTextureSide, kTextureSide,
                                             platform::gpu::kTextureUsageShaderRead};
    auto texture = device_->newTexture(picture).value();
    const auto bytes = textureBytes();
    texture->replaceRegion(bytes.data(), kTextureSide * 4);
    for (int i = 0; i < count; ++i) {
      auto item = CVNCGItem::createWithFrame({{0, 0}, {kWidth, kHeight}});
      item->renderer().setDevice(device_);
      item->renderer().setTexture(texture, 0x42475241);  // 'BGRA'
      item->setOpacity(0.5f);
      item->prepareForTime(0);
      items_.push_back(std::move(item));
    }
  }

  void frame() {
    auto buffer = queue_->commandBuffer();
    graphics::items::GpuItemCommandBuffer items(buffer);
    platform::gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target_;
    pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Clear;
    for (const auto& item : items_) item->render(&context_, items, pass);
    buffer->commit();
    buffer->waitUntilCompleted(std::chrono::seconds(10));
  }

 private:
  std::shared_ptr<platform::gpu::Device> device_;
  std::shared_ptr<platform::gpu::CommandQueue> queue_;
  std::shared_ptr<platform::gpu::Texture> target_;
  engine::CVNGraphicContext context_;
  std::vector<std::shared_ptr<CVNCGItem>> items_;
};

double framesPerSecond(Clock::time_point start) {
  return kFramesPerRound / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ItemsAgainstMinimalGl(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto device = platform::gpu::Device::create();
  if (!device) {
    state.SkipWithError(("No GPU: " + device.error().localizedDescription).c_str());
    return;
  }
  ItemsSide ours(device.value(), count);
  bench::MinimalGlQuads peer(count, kWidth, kHeight, kTextureSide, textureBytes());
  if (!peer.ok()) {
    state.SkipWithError("The minimal GL program has no context");
    return;
  }
  ours.frame();  // warm: pipelines built, textures uploaded
  peer.frame();
  std::vector<double> oursFps, peerFps, ratios, allocations;
  // Room made beforehand: growing these inside a round would count as the frames' allocations.
  for (auto* counter : {&oursFps, &peerFps, &ratios, &allocations}) counter->reserve(kRounds);
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const std::uint64_t before = gNewCalls.load();
      auto start = Clock::now();
      for (int frame = 0; frame < kFramesPerRound; ++frame) ours.frame();
      oursFps.push_back(framesPerSecond(start));
      allocations.push_back(static_cast<double>(gNewCalls.load() - before) / kFramesPerRound);
      start = Clock::now();
      for (int frame = 0; frame < kFramesPerRound; ++frame) peer.frame();
      peerFps.push_back(framesPerSecond(start));
      ratios.push_back(oursFps.back() / peerFps.back());
    }
  }
  state.counters["items_fps"] = bench::median(oursFps);
  state.counters["minimal_gl_fps"] = bench::median(peerFps);
  state.counters["ratio"] = bench::median(ratios);
  state.counters["allocations_per_frame"] = bench::median(allocations);
  state.counters["load"] = bench::machineLoad();
}

BENCHMARK(BM_ItemsAgainstMinimalGl)->Arg(10)->Arg(50)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
