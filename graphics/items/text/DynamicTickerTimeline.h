#pragma once
// DynamicTickerTimeline: what a dynamic ticker shows when, pulled entry by
// entry from its data source. Each entry is appended shortly (0.5 s) before
// the previous one has fully scrolled into view, with the separator in front
// when it follows within 1.0 s; a rebuild refills the crawl up to 2 s past the
// current time (100 entries at most). It also writes the on-screen times and
// the played/playing status on the entries, and says whether appended text is
// still on screen ("textAvailable"). Entries that scrolled out are dropped
// beyond the last kMaxScrolledOutEntries, so a long run keeps a bounded list.
//
// The speed, frame width and separator are asked of the item at each layout,
// and the entry is timed and handed over with that same speed: an entry's
// times and its components' animations never disagree, so entries never
// overlap on screen, whenever the speed changes. Emptying the crawl (a reset,
// a rebuild) is told on the strand too, after any entry appended before it.
//
// Threads: prepareForTime comes from the rendering thread and reads only the
// appended state under the list lock; every pull (the source may read files
// or lay out text), layout and rebuild runs on the timeline's own strand,
// with one such task pending at a time. The source and the layout are never
// called under the list lock.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/items/text/CVNCGSource.h"

namespace platform {
class StrandQueue;
}

namespace graphics::items {

class CVNTextComponent;

// One entry's text laid out: its width in points and its components.
struct TickerEntryLayout {
  double width = 0;
  std::vector<std::shared_ptr<CVNTextComponent>> components;
};

class DynamicTickerTimeline {
 public:
  static constexpr double kLookAhead = 0.5;
  static constexpr double kSeparatorWindow = 1.0;
  static constexpr double kRebuildMargin = 2.0;
  static constexpr std::size_t kRebuildMaxEntries = 100;
  static constexpr double kPlayingLead = 0.2;
  static constexpr std::size_t kMaxScrolledOutEntries = 100;

  // Points per second (below 1 counts as 1), the frame width in points, the
  // text put between entries.
  struct Geometry {
    double speed = 250;
    double frameWidth = 0;
    std::string separator = " ";
  };
  // What the item calls on the strand, never under the list lock. `geometry`
  // says what the item is now; `layout` lays out a text; `appended` hears
  // each entry once it is in the list, with its layout and the speed it was
  // timed at, so the item animates the components alike; `cleared` hears
  // that the crawl was emptied, so the item drops the components it has.
  struct Hooks {
    std::function<Geometry()> geometry{};
    std::function<TickerEntryLayout(const std::string& text)> layout{};
    std::function<void(const std::shared_ptr<CVNCGSourceItem>& entry, const TickerEntryLayout& layout, double speed)>
        appended{};
    std::function<void()> cleared{};
    std::function<void(const std::string&)> log{};
  };

  explicit DynamicTickerTimeline(Hooks hooks);
  ~DynamicTickerTimeline();
  DynamicTickerTimeline(const DynamicTickerTimeline&) = delete;
  DynamicTickerTimeline& operator=(const DynamicTickerTimeline&) = delete;

  void setSource(std::shared_ptr<CVNCGSource> source);
  std::shared_ptr<CVNCGSource> source() const;

  // The rendering thread's per-frame call with the item time.
  void prepareForTime(double time);
  // The source has new content: ask again (on the strand).
  void updateContent();
  // Empties the crawl; the next frame rebuilds it around its time.
  void requestRebuild();
  // Empties the crawl and starts again from the source's first entry at 0.
  void reset();

  bool textAvailable() const { return textAvailable_.load(); }
  bool shouldRequestNextText() const { return shouldRequestNextText_.load(); }
  double renderTime() const;
  // The appended entries still kept, in order (a copy).
  CVNCGSource::SourceItems sourceItems() const;
  // Waits (bounded) until the strand has nothing to do; false on time-out.
  bool waitUntilIdle() const;

 private:
  Geometry geometry() const;
  void clearEntries();
  void schedule();
  void work();
  void enqueueNextStringIfNeeded();
  void resetAndRebuild();
  void appendSourceItemForTime(const std::shared_ptr<CVNCGSourceItem>& entry, double time);
  double lastAppearanceEnd() const;  // under listMutex_
  void updateSourceItemsStatus();
  void dropScrolledOutEntries();

  const Hooks hooks_;

  mutable std::mutex listMutex_;
  std::shared_ptr<CVNCGSource> source_;                         // guarded by listMutex_
  CVNCGSource::SourceItems mpSourceItems_;                      // guarded by listMutex_
  // Each kept entry's end when appended (a source may hand an entry out
  // again, which moves its own times on); ascending.
  std::vector<double> entryEndTimes_;                           // guarded by listMutex_
  double renderTime_ = 0;                                       // guarded by listMutex_
  double mnLastItemEndTime_;                                    // guarded by listMutex_
  bool rebuildRequested_ = false;                               // guarded by listMutex_
  bool workPending_ = false;                                    // guarded by listMutex_

  std::atomic<bool> shouldRequestNextText_{false};
  std::atomic<bool> textAvailable_{false};
  std::unique_ptr<platform::StrandQueue> strand_;
};

}  // namespace graphics::items
