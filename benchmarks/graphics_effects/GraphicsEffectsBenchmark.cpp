// Three of the items' drawings against their peers, the two sides
// alternating round by round in the same run (medians over the rounds):
// - a 960 × 540 background blur over a 1080p target at sigma 2, 10, 40 and
//   100 against a minimal GL program drawing one full-frame textured quad
//   (target: at most 3 quads' time at every sigma);
// - a 500 × 300 ellipse with a radial fill and a dashed stroke drawn by the
//   shape's drawing against cairo drawing the same path alone (at most 1.3×);
// - the analog clock's four draws of a 256 × 256 sheet against four quads of
//   that size (at most 1.2×).
// Counter "ratio": our time over the peer's.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/MinimalGlQuads.h"
#include "foundation/geometry/GradientCustom.h"
#include "graphics/items/media/CVNAnalogClockItem.h"
#include "graphics/items/media/CVNBackgroundEffectItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"

namespace {

using namespace graphics::items;

// Each benchmark builds one item and a peer for it, then has ratioOf time the two in turn and take
// the median of the per-round ratios. The two GPU cases share ItemFrames, which owns the queue,
// target and context, and pass through measureAgainstPeer; the shape case calls ratioOf itself,
// with one cairo surface serving both sides. A timed callable must not return before its drawing
// is done, so GPU frames wait for their command buffer and cairo frames flush the surface. Item
// setup stays outside the timed calls.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSheetSide = 256;
constexpr int kRounds = 5;
constexpr int kFramesPerRound = 4;

// Fills a square BGRA picture with byte i set to i * 7 modulo 256, so byte 37 holds 259 - 256 = 3.
// The pattern repeats every 256 bytes, or 64 pixels, which makes all rows alike at sides 256 and
// 1920. Widening side first keeps the product out of int arithmetic.
std::vector<std::uint8_t> pictureBytes(int side) {
  std::vector<std::uint8_t> bytes(std::size_t(side) * side * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// Median ratio of our time to the peer's, rounds alternating.
double ratioOf(const std::function<void()>& ours, const std::function<void()>& peer) {
  ours();  // warm: pipelines built, textures made
  peer();
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double ourTime = bench::secondsOf([&] {
      for (int frame = 0; frame < kFramesPerRound; ++frame) ours();
    });
    const double peerTime = bench::secondsOf([&] {
      for (int frame = 0; frame < kFramesPerRound; ++frame) peer();
    });
    // Dividing within a round means a change in machine load between rounds hits both times of a
    // pair alike. With 5 rounds of 4 frames, each side is timed over 20 frames.
    ratios.push_back(ourTime / peerTime);
  }
  return bench::median(ratios);
}

// One item drawn a frame into a 1080p target holding a picture.
class ItemFrames {
 public:
  explicit ItemFrames(std::shared_ptr<platform::gpu::Device> device) : device_(std::move(device)) {
    queue_ = device_->newCommandQueue("graphics_effects");
    context_.showWholeOutput({kWidth, kHeight});
    platform::gpu::TextureDescriptor target{platform::gpu::PixelFormat::BGRA8Unorm, kWidth, kHeight,
                                            platform::gpu::kTextureUsageRenderTarget |
                                                platform::gpu::kTextureUsageShaderRead};
    target_ = device_->newTexture(target).value();
    // The picture is 1920 rows high but the target has only 1080, so the rows past the target's
    // height go unused. The stride is 1920 * 4 = 7680 bytes.
    const auto bytes = pictureBytes(kWidth);
    target_->replaceRegion(bytes.data(), kWidth * 4);
  }
  void frame(CVNCGItem& item) {
    auto buffer = queue_->commandBuffer();
    GpuItemCommandBuffer items(buffer);
    platform::gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target_;
    // Load keeps what the target already holds, so the item draws over the picture. Nothing
    // uploads the picture again, so later frames start from the result of earlier ones.
    pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Load;
    item.render(&context_, items, pass);
    buffer->commit();
    // commit only hands the work over; without this wait the timing would cover the encoding and
    // miss the GPU's drawing.
    buffer->waitUntilCompleted(std::chrono::seconds(10));
  }
  const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }

 private:
  std::shared_ptr<platform::gpu::Device> device_;
  std::shared_ptr<platform::gpu::CommandQueue> queue_;
  std::shared_ptr<platform::gpu::Texture> target_;
  engine::CVNGraphicContext context_;
};

// Returns null after marking the state as skipped, so callers have only to return.
std::shared_ptr<platform::gpu::Device> deviceOrSkip(benchmark::State& state) {
  auto device = platform::gpu::Device::create();
  if (!device) {
    state.SkipWithError(("No GPU: " + device.error().localizedDescription).c_str());
    return nullptr;
  }
  return device.value();
}

// The item's frames against the peer's, with the counters.
void measureAgainstPeer(benchmark::State& state, ItemFrames& frames, CVNCGItem& item, bench::MinimalGlQuads& peer) {
  if (!peer.ok()) {
    state.SkipWithError("The minimal GL program has no context");
    return;
  }
  double ratio = 0;
  // Both sides run inside the one iteration, so the time the library reports mixes them with the
  // warm-up calls; the figure to read is the ratio counter.
  for (auto _ : state) ratio = ratioOf([&] { frames.frame(item); }, [&] { peer.frame(); });
  state.counters["ratio"] = ratio;
  state.counters["load"] = bench::machineLoad();
}

void BM_BlurAgainstOneQuad(benchmark::State& state) {
  auto device = deviceOrSkip(state);
  if (!device) return;
  ItemFrames frames(device);
  // The blurred area sits in the middle of the target: 480 + 960 + 480 = 1920 across and 270 + 540
  // + 270 = 1080 down.
  auto item = CVNCGItem::createWithFrame<CVNBackgroundEffectItem>({{480, 270}, {960, 540}});
  item->setFilterInput(kBlurRadiusInputKey, platform::Value(double(state.range(0))));
  item->renderer().setDevice(device);
  item->prepareForTime(0);
  bench::MinimalGlQuads peer(1, kWidth, kHeight, kSheetSide, pictureBytes(kSheetSide));
  measureAgainstPeer(state, frames, *item, peer);
}
BENCHMARK(BM_BlurAgainstOneQuad)->Arg(2)->Arg(10)->Arg(40)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClockAgainstFourQuads(benchmark::State& state) {
  auto device = deviceOrSkip(state);
  if (!device) return;
  ItemFrames frames(device);
  auto item = CVNCGItem::createWithFrame<CVNAnalogClockItem>({{0, 0}, {kSheetSide, kSheetSide}});
  item->renderer().setDevice(device);
  platform::gpu::TextureDescriptor sheet{platform::gpu::PixelFormat::BGRA8Unorm, kSheetSide, kSheetSide,
                                         platform::gpu::kTextureUsageShaderRead};
  auto texture = device->newTexture(sheet).value();
  const auto bytes = pictureBytes(kSheetSide);
  texture->replaceRegion(bytes.data(), kSheetSide * 4);
  item->renderer().setTexture(texture, 0x42475241);  // 'BGRA'
  item->renderer().setPrimitiveType(4);
  item->setShouldRender(true);
  item->prepareForTime(0);
  // The peer gets the same bytes as the item's sheet, so both sides sample the same picture.
  bench::MinimalGlQuads peer(4, kWidth, kHeight, kSheetSide, bytes, kSheetSide, kSheetSide);
  measureAgainstPeer(state, frames, *item, peer);
}
BENCHMARK(BM_ClockAgainstFourQuads)->Iterations(1)->Unit(benchmark::kMillisecond);

// cairo alone: the ellipse, a red-to-blue radial fill, a 6-point dashed stroke.
void drawEllipseWithCairo(cairo_t* context, double width, double height) {
  // Half the 6-point stroke, so its outer edge just touches the surface border. At 500 × 300 the
  // ellipse's radii are 247 and 147.
  const double inset = 3;
  auto ellipse = [&] {
    cairo_new_path(context);
    cairo_save(context);
    cairo_translate(context, width / 2, height / 2);
    cairo_scale(context, (width - 2 * inset) / 2, (height - 2 * inset) / 2);
    cairo_arc(context, 0, 0, 1, 0, 2 * std::numbers::pi);
    // cairo keeps the path across a restore but drops the scale, so the later stroke has an even
    // width instead of being stretched with the ellipse.
    cairo_restore(context);
  };
  ellipse();
  // The gradient is a true circle of radius 247 at 500 × 300, not an ellipse. At the top and
  // bottom edges the fill has therefore gone only 147 / 247, about 60%, of the way from red to
  // blue.
  cairo_pattern_t* radial = cairo_pattern_create_radial(width / 2, height / 2, 0, width / 2, height / 2,
                                                        (width - 2 * inset) / 2);
  cairo_pattern_add_color_stop_rgba(radial, 0, 1, 0, 0, 1);
  cairo_pattern_add_color_stop_rgba(radial, 1, 0, 0, 1, 1);
  cairo_pattern_set_extend(radial, CAIRO_EXTEND_PAD);
  cairo_save(context);
  cairo_clip(context);
  cairo_set_source(context, radial);
  cairo_paint(context);
  // Drops the clip; if it stayed, the outer half of the stroke would be cut off.
  cairo_restore(context);
  cairo_pattern_destroy(radial);
  // cairo_clip consumed the first path, so the stroke needs it built again.
  ellipse();
  const double dashes[] = {12, 6};
  cairo_set_dash(context, dashes, 2, 0);
  cairo_set_line_width(context, 6);
  cairo_set_source_rgba(context, 1, 1, 1, 1);
  cairo_stroke(context);
}

void BM_ShapeAgainstCairo(benchmark::State& state) {
  constexpr int kShapeWidth = 500, kShapeHeight = 300;
  auto shape = CVNCGItem::createWithFrame<CVNShapeItem>({{0, 0}, {kShapeWidth, kShapeHeight}});
  shape->setShapeType(kShapeTypeEllipse);
  shape->setFillType(kShapeFillRadialGradient);
  shape->fillGradient()->setGradient(*foundation::Gradient::withColors(
      {foundation::Color::calibratedRGB(1, 0, 0, 1), foundation::Color::calibratedRGB(0, 0, 1, 1)}, {0, 1}));
  shape->setStrokeColor(foundation::Color::calibratedRGB(1, 1, 1, 1));
  shape->setStrokeWidth(6);
  shape->setStrokePatternString("12-6");
  // Taken once before the loop, so the timed side covers drawShape and not the snapshot.
  const ShapeDrawing drawing = shape->drawingSnapshot();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kShapeWidth, kShapeHeight);
  cairo_t* context = cairo_create(surface);
  auto clear = [&] {
    // The save and restore confine the CLEAR operator to this paint; left set, it would make the
    // drawing that follows erase instead of draw.
    cairo_save(context);
    cairo_set_operator(context, CAIRO_OPERATOR_CLEAR);
    cairo_paint(context);
    cairo_restore(context);
  };
  double ratio = 0;
  for (auto _ : state) {
    ratio = ratioOf(
        [&] {
          clear();
          drawShape(context, drawing);
          cairo_surface_flush(surface);
        },
        [&] {
          clear();
          drawEllipseWithCairo(context, kShapeWidth, kShapeHeight);
          cairo_surface_flush(surface);
        });
  }
  cairo_destroy(context);
  cairo_surface_destroy(surface);
  state.counters["ratio"] = ratio;
  state.counters["load"] = bench::machineLoad();
}
BENCHMARK(BM_ShapeAgainstCairo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
