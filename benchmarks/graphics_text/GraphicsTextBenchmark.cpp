// setText to components built and to ready (every word texture drawn on the
// global pool) for 1, 50 and 500 words, and shrink to fit of 100 lines from
// 200 pt, each against pango laying out the same lines alone (one layout per
// line, extents asked). DejaVu Sans Bold 50 pt, stroke 3. Counters: our
// seconds, pango's, and their ratio (medians of several rounds).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/items/text/layout/CVNStrokedGlyphCache.h"
#include "graphics/items/text/layout/CVNTextShrink.h"
#include "platform/gpu/Device.h"

namespace {

using graphics::items::CVNAttributedString;
using graphics::items::CVNCGItem;
using graphics::items::CVNCGTextItem;

constexpr const char* kFont = "DejaVu Sans Bold";
constexpr int kRounds = 5;
constexpr int kWordsPerLine = 10;

std::vector<std::string> linesOf(int words, int seed) {
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < words; ++i) {
    line += "word" + std::to_string((i * 7 + seed) % 1000) + (i % kWordsPerLine == kWordsPerLine - 1 ? "" : " ");
    if (i % kWordsPerLine == kWordsPerLine - 1 || i == words - 1) {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The peer: pango alone, a context of its own, one layout per line, extents.
class PangoAlone {
 public:
  explicit PangoAlone(double size) {
    fontMap_ = pango_cairo_font_map_new();
    context_ = pango_font_map_create_context(fontMap_);
    font_ = pango_font_description_from_string(kFont);
    pango_font_description_set_absolute_size(font_, size * PANGO_SCALE);
  }
  ~PangoAlone() {
    pango_font_description_free(font_);
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }
  double layOut(const std::vector<std::string>& lines) {
    double widest = 0;
    for (const std::string& line : lines) {
      PangoLayout* layout = pango_layout_new(context_);
      pango_layout_set_font_description(layout, font_);
      pango_layout_set_text(layout, line.c_str(), static_cast<int>(line.size()));
      PangoRectangle ink, logical;
      pango_layout_get_extents(layout, &ink, &logical);
      widest = std::max(widest, static_cast<double>(logical.width));
      g_object_unref(layout);
    }
    return widest;
  }

 private:
  PangoFontMap* fontMap_;
  PangoContext* context_;
  PangoFontDescription* font_;
};

std::shared_ptr<CVNCGTextItem> textItem(const std::shared_ptr<platform::gpu::Device>& device) {
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{0, 0}, {1920, 1080}});
  item->setTextFontName(kFont);
  item->setFontSize(50);
  item->setStrokeWidth(3);
  item->setGpuDevice(device);
  return item;
}

void waitUntilShown(const CVNCGTextItem& item) {
  while (item.layoutPending() || !item.isReadyForPlayback()) std::this_thread::yield();
}

void BM_SetTextAgainstPango(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  auto device = platform::gpu::Device::create();
  if (!device) {
    state.SkipWithError(("No GPU: " + device.error().localizedDescription).c_str());
    return;
  }
  auto built = textItem(nullptr);  // no device: textures are never drawn, only the layout is made
  auto drawn = textItem(device.value());
  PangoAlone pango(50);
  std::vector<double> builtRatios, readyRatios, builtSeconds, readySeconds, pangoSeconds;
  int seed = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<std::string> lines = linesOf(words, ++seed);
      const std::string text = joined(lines);
      const double peer = bench::secondsOf([&] { benchmark::DoNotOptimize(pango.layOut(lines)); });
      const double ours = bench::secondsOf([&] { built->setText(text); });
      const double ready = bench::secondsOf([&] {
        drawn->setText(text);
        waitUntilShown(*drawn);
      });
      pangoSeconds.push_back(peer);
      builtSeconds.push_back(ours);
      readySeconds.push_back(ready);
      builtRatios.push_back(ours / peer);
      readyRatios.push_back(ready / peer);
    }
  }
  state.counters["built_s"] = bench::median(builtSeconds);
  state.counters["ready_s"] = bench::median(readySeconds);
  state.counters["pango_s"] = bench::median(pangoSeconds);
  state.counters["built_ratio"] = bench::median(builtRatios);
  state.counters["ready_ratio"] = bench::median(readyRatios);
  // Stroked glyph masks found made and made, over the whole process so far.
  const auto masks = graphics::items::CVNStrokedGlyphCache::shared().counts();
  state.counters["mask_hits"] = static_cast<double>(masks.hits);
  state.counters["mask_misses"] = static_cast<double>(masks.misses);
  state.counters["load"] = bench::machineLoad();
}

void BM_ShrinkAgainstPango(benchmark::State& state) {
  std::vector<CVNAttributedString> lines;
  std::vector<std::string> plain;
  graphics::items::CVNTextAttributes attributes;
  attributes.fontName = kFont;
  attributes.fontSize = 200;
  for (int i = 0; i < 100; ++i) {
    plain.push_back("Line " + std::to_string(i) + " of the text to fit");
    lines.push_back(CVNAttributedString::fromUTF8(plain.back(), attributes));
  }
  PangoAlone pango(200);
  std::vector<double> perPass, peerSeconds, ratios, passes;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      graphics::items::CVNShrinkResult result;
      const double ours = bench::secondsOf([&] { result = graphics::items::shrinkLinesToWidth(lines, kFont, 200, 1000); });
      const double peer = bench::secondsOf([&] { benchmark::DoNotOptimize(pango.layOut(plain)); });
      passes.push_back(result.passes);
      perPass.push_back(ours / result.passes);
      peerSeconds.push_back(peer);
      ratios.push_back(ours / result.passes / peer);
    }
  }
  state.counters["passes"] = bench::median(passes);
  state.counters["per_pass_s"] = bench::median(perPass);
  state.counters["pango_s"] = bench::median(peerSeconds);
  state.counters["per_pass_ratio"] = bench::median(ratios);
  state.counters["load"] = bench::machineLoad();
}

BENCHMARK(BM_SetTextAgainstPango)->Arg(1)->Arg(50)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkAgainstPango)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
