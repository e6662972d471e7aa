#pragma once
// Driving the GPU frame renderer in tests: a small output's mode, target and
// graphic context, and frames waited for however long the software
// rasteriser of a busy machine takes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "engine/mixer/GpuFrameRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelBufferPool.h"
#include "pluginframework/CVNDisplayMode.h"

namespace mixer_tests {

inline std::shared_ptr<const pluginframework::CVNDisplayMode> progressive(std::int32_t width, std::int32_t height) {
  return std::make_shared<const pluginframework::CVNDisplayMode>("test", 1000, 25000, width, height,
                                                                 pluginframework::FieldDominance::Progressive);
}

// The mixer's context for a 64 × 36 output.
inline const engine::CVNGraphicContext& outputContext() {
  struct OutputContext : engine::CVNGraphicContext {
    OutputContext() { showWholeOutput({64, 36}); }
  };
  static const OutputContext context;
  return context;
}

// Frame `number` however long the GPU takes: the renderer's own wait is the
// output's real-time limit, which the software rasteriser of a busy machine
// (a first frame compiling its programs) may pass. None after two minutes.
inline std::shared_ptr<platform::media::PixelBuffer> drawnFrame(engine::mixer::GpuFrameRenderer& renderer,
                                                                std::int64_t number) {
  struct Made {
    std::mutex mutex;
    std::condition_variable condition;
    bool in = false;
    std::shared_ptr<platform::media::PixelBuffer> picture;
  };
  const auto made = std::make_shared<Made>();
  renderer.renderFrameAsync(number, [made](std::shared_ptr<platform::media::PixelBuffer> picture) {
    const std::lock_guard lock(made->mutex);
    made->picture = std::move(picture);
    made->in = true;
    made->condition.notify_all();
  });
  std::unique_lock lock(made->mutex);
  platform::Clock::current().waitFor(lock, made->condition, std::chrono::minutes(2), [&] { return made->in; });
  return made->picture;
}

// The first frame drawn. The software rasteriser compiles a program's code at
// its first draw, which on a loaded machine can outlast the frame's fence, and
// a frame the fence outlasts is none by design; the next one draws the same.
inline std::shared_ptr<platform::media::PixelBuffer> firstDrawnFrame(engine::mixer::GpuFrameRenderer& renderer) {
  constexpr int kTries = 3;
  for (int frame = 0; frame < kTries; ++frame) {
    if (auto picture = drawnFrame(renderer, frame)) return picture;
  }
  return nullptr;
}

// A `width` × `height` progressive output of `format`, with its pool.
inline engine::render::RenderTarget target(platform::media::FourCharCode format, std::int32_t width,
                                           std::int32_t height) {
  platform::media::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = format;
  attributes.width = std::size_t(width);
  attributes.height = std::size_t(height);
  std::shared_ptr<platform::media::PixelBufferPool> pool;
  platform::media::PixelBufferPool::create(attributes, &pool);
  return {progressive(width, height), format, pool};
}

}  // namespace mixer_tests
