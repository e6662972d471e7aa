// setText to components built and to ready (every word texture drawn on the
// global pool) for 1, 50 and 500 words, and shrink to fit of 100 lines from
// 200 pt, each against pango laying out the same lines alone (one layout per
// line, extents asked). DejaVu Sans Bold 50 pt, stroke 3. Counters: our
// seconds, pango's, and their ratio (medians of several rounds).
// A full-screen ticker at 1080i50: 20 s of fields (1000), each prepared and
// its words drawn before the next, 100 pt, words from a vocabulary of 200 as
// a ticker's repeat; counter: the process's CPU per field against the 20 ms
// a field lasts.
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "graphics/items/text/layout/CVNTextShrink.h"
#include "platform/gpu/Device.h"

namespace {

using graphics::items::CVNAttributedString;
using graphics::items::CVNCGItem;
using graphics::items::CVNCGTextItem;

// Both sides of every comparison use this one face, so a ratio never reflects two different fonts.
// It names no size; each user sets its own.
constexpr const char* kFont = "DejaVu Sans Bold";
// Rounds inside one benchmark iteration, each adding one sample per side to the medians.
constexpr int kRounds = 5;
constexpr int kWordsPerLine = 10;

// Numbers the words (i * 7 + seed) % 1000. As 7 and 1000 share no factor, the first 1000 words are
// all different; seed 1 gives word1, word8, word15. Twelve words make a line of ten and a line of
// two; zero words give no lines.
std::vector<std::string> linesOf(int words, int seed) {
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < words; ++i) {
    line += "word" + std::to_string((i * 7 + seed) % 1000) + (i % kWordsPerLine == kWordsPerLine - 1 ? "" : " ");
    // The second condition flushes a last line of fewer than ten words, which keeps its trailing
    // space; a full line ends without one.
    if (i % kWordsPerLine == kWordsPerLine - 1 || i == words - 1) {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // The newline goes in front of each line but the first, so the text has no trailing newline that
  // would add an empty line to our side only.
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
    // Pango counts in units of 1/1024, so 50 becomes 51200. The absolute size is taken in device
    // units, without the scaling by resolution that point sizes get.
    pango_font_description_set_absolute_size(font_, size * PANGO_SCALE);
  }
  ~PangoAlone() {
    pango_font_description_free(font_);
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }
  // Returns the widest logical width in Pango units. Callers need it only as a result to hand to
  // DoNotOptimize, which keeps the work from being dropped.
  double layOut(const std::vector<std::string>& lines) {
    double widest = 0;
    for (const std::string& line : lines) {
      PangoLayout* layout = pango_layout_new(context_);
      pango_layout_set_font_description(layout, font_);
      pango_layout_set_text(layout, line.c_str(), static_cast<int>(line.size()));
      PangoRectangle ink, logical;
      // Pango lays out lazily: without asking for the extents, the loop would time little more
      // than object creation.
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
  item->renderer().setDevice(device);
  return item;
}

// Both conditions matter: the layout must have finished and the item must report itself ready. It
// polls without a time limit, so it suits only an item that has a device to draw with.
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
  // Raised before each round and never reset, so setText receives a text different from the last
  // one even when there is only one word.
  int seed = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<std::string> lines = linesOf(words, ++seed);
      const std::string text = joined(lines);
      const double peer = bench::secondsOf([&] { benchmark::DoNotOptimize(pango.layOut(lines)); });
      const double ours = bench::secondsOf([&] { built->setText(text); });
      // Timed from setText on an item of its own, so this figure includes the layout as well as
      // the drawing and doesn't profit from the work just done for the other item.
      const double ready = bench::secondsOf([&] {
        drawn->setText(text);
        waitUntilShown(*drawn);
      });
      pangoSeconds.push_back(peer);
      builtSeconds.push_back(ours);
      readySeconds.push_back(ready);
      // Each ratio pairs times from the same round, so load on the machine tends to touch both
      // sides. The reported median of ratios can therefore differ from the ratio of the two
      // medians.
      builtRatios.push_back(ours / peer);
      readyRatios.push_back(ready / peer);
    }
  }
  state.counters["built_s"] = bench::median(builtSeconds);
  state.counters["ready_s"] = bench::median(readySeconds);
  state.counters["pango_s"] = bench::median(pangoSeconds);
  state.counters["built_ratio"] = bench::median(builtRatios);
  state.counters["ready_ratio"] = bench::median(readyRatios);
  state.counters["load"] = bench::machineLoad();
}

void BM_ShrinkAgainstPango(benchmark::State& state) {
  std::vector<CVNAttributedString> lines;
  std::vector<std::string> plain;
  graphics::items::CVNTextAttributes attributes;
  attributes.fontName = kFont;
  attributes.fontSize = 200;
  for (int i = 0; i < 100; ++i) {
    // The same strings feed both sides, plain for pango and attributed for the shrink.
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
      // Shrinking may take several passes while pango lays the lines out once, so the time is
      // divided by the passes: 0.08 s in 4 passes is 0.02 s each, and against 0.01 s for pango the
      // ratio is 2.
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

// User plus system time of all threads in the process, so work on the pool counts too, and the sum
// can grow faster than the wall clock.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void BM_FullScreenTicker(benchmark::State& state) {
  constexpr int kFields = 1000;
  constexpr double kFieldSeconds = 0.02;
  auto device = platform::gpu::Device::create();
  if (!device) {
    state.SkipWithError(("No GPU: " + device.error().localizedDescription).c_str());
    return;
  }
  std::string text;
  // 37 and 200 share no factor, so all 200 words appear before one repeats (word0, word37,
  // word74), and the 3000 words run through the vocabulary 15 times.
  for (int i = 0; i < 3000; ++i) text += "word" + std::to_string((i * 37) % 200) + " ";
  std::vector<double> cpuPerField;
  for (auto _ : state) {
    // A new ticker each iteration, so no sample starts with the sub-items of the one before.
    auto ticker = CVNCGItem::createWithFrame<graphics::items::CVNCGTickerItem>({{0, 0}, {1920, 1080}});
    ticker->setTextFontName(kFont);
    ticker->setFontSize(100);
    ticker->setStrokeWidth(3);
    ticker->setSpeed(250);
    ticker->renderer().setDevice(device.value());
    ticker->setText(text);
    // Read after setText, so the CPU already spent on setting up isn't charged to the fields.
    const double before = processCpuSeconds();
    for (int field = 0; field < kFields; ++field) {
      ticker->prepareForTime(field * kFieldSeconds);
      // Waits for each word before the next field. The wait sleeps instead of yielding because a
      // spinning thread would add its own CPU time to the figure being measured.
      for (const auto& word : ticker->tickerSubItems()) {
        while (!word->isReadyForPlayback()) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    cpuPerField.push_back((processCpuSeconds() - before) / kFields);
  }
  state.counters["cpu_ms_per_field"] = bench::median(cpuPerField) * 1e3;
  // 5 ms of CPU per field gives 0.25. As the time is summed over threads, a share above 1 doesn't
  // by itself mean that fields were late.
  state.counters["field_budget_share"] = bench::median(cpuPerField) / kFieldSeconds;
  state.counters["load"] = bench::machineLoad();
}

// One iteration is enough, since each already runs kRounds rounds; more would only add samples to
// the same medians.
BENCHMARK(BM_SetTextAgainstPango)->Arg(1)->Arg(50)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkAgainstPango)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each iteration gives a single sample, an average over 1000 fields, so three are run to have a
// median.
BENCHMARK(BM_FullScreenTicker)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
