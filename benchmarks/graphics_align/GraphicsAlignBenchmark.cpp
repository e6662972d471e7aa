// Aligning 1,000 selected items of a project left and then right to the
// title area, against setting the same frames through setFrame directly in
// one undo group each. The sides run interleaved; the counter
// align_vs_setframe is the ratio of the fastest runs.

#include <benchmark/benchmark.h>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/dispatch/RunLoop.h"

namespace {

using namespace graphics::projects;

constexpr int kItems = 1000;
// Rounds run inside the single benchmark iteration, and each side keeps its fastest one.
constexpr int kRounds = 30;

class BenchItem : public graphics::items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
};

void BM_AlignSelectedItems(benchmark::State& state) {
  auto document = CVNCGProjectDocument::create();
  document->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25, true));
  // Puts all the additions into one undo group instead of one group per item.
  document->undoManager().beginUndoGrouping();
  for (int i = 0; i < kItems; ++i) {
    // A grid of 40 columns with widths from 20 to 26: item 85 sits at (50, 20) and is 21 wide. The
    // mixed widths give right alignment a different x for different items.
    document->addItem(graphics::items::CVNCGItem::createWithFrame<BenchItem>(
        {{double(i % 40) * 10, double(i / 40) * 10}, {double(20 + i % 7), 40}}));
  }
  document->undoManager().endUndoGrouping();
  document->selectAll();
  const ItemList items = document->selectedItems();
  const foundation::Rect title = document->titleAreaRect();
  const double left = title.origin.x;
  const double right = title.origin.x + title.size.width;

  bench::FastestRun align, direct;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Cleared before each side and outside the timed part, so neither side carries the other's
      // undo history.
      document->clearUndoStack();
      align.add(bench::secondsOf([&] {
        document->alignLeft(kCommandKeyMask);
        document->alignRight(kCommandKeyMask);
      }));
      document->clearUndoStack();
      direct.add(bench::secondsOf([&] {
        // Two groups, left and then right, to mirror the two align commands.
        for (double edge : {left, right}) {
          document->undoManager().beginUndoGrouping();
          for (const ItemRef& item : items) {
            foundation::Rect frame = item->frame();
            // Comparing doubles with == is exact here because `edge` is a plain copy of `left`.
            // For the right edge the width is subtracted: an edge at 1800 and a width of 21 give x
            // = 1779.
            frame.origin.x = edge == left ? left : right - frame.size.width;
            item->setFrame(frame);
          }
          document->undoManager().endUndoGrouping();
        }
      }));
    }
  }
  state.counters["align_ms"] = align.seconds() * 1e3;
  state.counters["setframe_ms"] = direct.seconds() * 1e3;
  // Below 1 means that the align commands were faster than setting the frames directly.
  state.counters["align_vs_setframe"] = align.seconds() / direct.seconds();
  // The document is released first, so tasks that its release leaves on the main run loop are also
  // run before the benchmark returns.
  document.reset();
  platform::RunLoop::main().drainReadyTasks();
}

}  // namespace

BENCHMARK(BM_AlignSelectedItems)->Unit(benchmark::kMillisecond)->Iterations(1);
