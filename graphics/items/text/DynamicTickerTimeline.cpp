/*
 * Turns frame times into a list of timed entries. prepareForTime stores the newest time and queues
 * work(), which on the strand rebuilds if asked, pulls at most one further entry, refreshes the
 * statuses and trims the list. Both the rebuild and the single pull place their entries through
 * appendSourceItemForTime. The list and the render time cross threads under listMutex_; two
 * atomics carry the ask-again and text-available flags.
 */
#include "graphics/items/text/DynamicTickerTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/dispatch/StrandQueue.h"

namespace graphics::items {

// The last end time starts at the largest double, so ordinary frame times don't count as past the
// end before anything was appended.
DynamicTickerTimeline::DynamicTickerTimeline(Hooks hooks)
    : hooks_(std::move(hooks)),
      mnLastItemEndTime_(std::numeric_limits<double>::max()),
      strand_(std::make_unique<platform::StrandQueue>("dynamicticker.strand")) {}

// The strand's queued tasks refer to this object: they run out first.
DynamicTickerTimeline::~DynamicTickerTimeline() { strand_.reset(); }

void DynamicTickerTimeline::setSource(std::shared_ptr<CVNCGSource> source) {
  std::lock_guard guard(listMutex_);
  source_ = std::move(source);
}

std::shared_ptr<CVNCGSource> DynamicTickerTimeline::source() const {
  std::lock_guard guard(listMutex_);
  return source_;
}

DynamicTickerTimeline::Geometry DynamicTickerTimeline::geometry() const {
  Geometry geometry = hooks_.geometry ? hooks_.geometry() : Geometry{};
  // The speed is a divisor in appendSourceItemForTime; the floor keeps zero and negative values
  // out.
  geometry.speed = std::max(geometry.speed, 1.0);
  return geometry;
}

double DynamicTickerTimeline::renderTime() const {
  std::lock_guard guard(listMutex_);
  return renderTime_;
}

CVNCGSource::SourceItems DynamicTickerTimeline::sourceItems() const {
  std::lock_guard guard(listMutex_);
  return mpSourceItems_;
}

bool DynamicTickerTimeline::waitUntilIdle() const {
  return strand_->sync([] {}, std::chrono::seconds(10));
}

// The moment the newest entry is fully in view: start 10 with an appearance of 2 s gives 12. An
// empty list gives 0.
double DynamicTickerTimeline::lastAppearanceEnd() const {
  if (mpSourceItems_.empty()) return 0;
  const auto& last = mpSourceItems_.back();
  return last->startTime() + last->appearanceDuration();
}

void DynamicTickerTimeline::prepareForTime(double time) {
  {
    std::lock_guard guard(listMutex_);
    renderTime_ = std::max(time, 0.0);
    if (time >= mnLastItemEndTime_) textAvailable_ = false;
  }
  schedule();
}

void DynamicTickerTimeline::updateContent() {
  shouldRequestNextText_ = true;
  schedule();
}

void DynamicTickerTimeline::requestRebuild() {
  std::lock_guard guard(listMutex_);
  rebuildRequested_ = true;
}

void DynamicTickerTimeline::reset() {
  std::shared_ptr<CVNCGSource> source;
  {
    std::lock_guard guard(listMutex_);
    // Emptied here too, so readers see the reset at once, before the strand gets to it.
    mpSourceItems_.clear();
    entryEndTimes_.clear();
    renderTime_ = 0;
    rebuildRequested_ = false;
    source = source_;
  }
  textAvailable_ = false;
  shouldRequestNextText_ = true;
  // A pull under way when the crawl was emptied may still append: emptied
  // again behind it.
  strand_->async([this, source] {
    clearEntries();
    if (!source) return;
    source->reset();
    source->startSource();
  });
}

void DynamicTickerTimeline::clearEntries() {
  {
    std::lock_guard guard(listMutex_);
    mpSourceItems_.clear();
    entryEndTimes_.clear();
  }
  textAvailable_ = false;
  if (hooks_.cleared) hooks_.cleared();
}

// One strand task at a time: a frame that comes while one is queued or runs
// adds nothing, the running task reads the newest render time.
void DynamicTickerTimeline::schedule() {
  {
    std::lock_guard guard(listMutex_);
    if (workPending_) return;
    workPending_ = true;
  }
  strand_->async([this] { work(); });
}

void DynamicTickerTimeline::work() {
  bool rebuild = false;
  {
    std::lock_guard guard(listMutex_);
    // Cleared before the steps run, so a frame arriving during them can queue one more task and
    // its time isn't missed. A rebuild requested meanwhile likewise stays set for that task.
    workPending_ = false;
    rebuild = std::exchange(rebuildRequested_, false);
  }
  if (rebuild) resetAndRebuild();
  enqueueNextStringIfNeeded();
  updateSourceItemsStatus();
  dropScrolledOutEntries();
}

void DynamicTickerTimeline::enqueueNextStringIfNeeded() {
  if (!shouldRequestNextText_) return;
  std::shared_ptr<CVNCGSource> source;
  double end = 0;
  double now = 0;
  {
    std::lock_guard guard(listMutex_);
    source = source_;
    end = lastAppearanceEnd();
    now = renderTime_;
  }
  // With the last entry fully in view at 12, the next is pulled from 11.5 on.
  if (!source || now + kLookAhead < end) return;
  std::optional<platform::Error> error;
  const auto entry = source->nextSourceItem(&error);
  // An error wins over an entry returned with it: that entry isn't shown.
  if (error) {
    // The flag stays set: the next frame asks again.
    if (hooks_.log) hooks_.log("error: " + error->localizedDescription);
    return;
  }
  if (!entry) {
    // Stops the asking on every frame until updateContent, a reset or a rebuild sets the flag
    // again.
    shouldRequestNextText_ = false;
    return;
  }
  // After a gap the entry starts just ahead of now: with end 12 and now 20 it starts at 20.5.
  appendSourceItemForTime(entry, std::max(end, now + kLookAhead));
}

void DynamicTickerTimeline::resetAndRebuild() {
  clearEntries();
  std::shared_ptr<CVNCGSource> source;
  double now = 0;
  {
    std::lock_guard guard(listMutex_);
    source = source_;
    now = renderTime_;
  }
  // Stays set when the loop stops at its margin or entry limit, so later frames go on pulling from
  // there.
  shouldRequestNextText_ = true;
  if (!source) return;
  source->reset();
  double start = 0;
  for (std::size_t count = 1;; ++count) {
    const auto entry = source->nextSourceItem(nullptr);
    if (!entry) {
      shouldRequestNextText_ = false;
      return;
    }
    appendSourceItemForTime(entry, start);
    start = entry->startTime() + entry->appearanceDuration();
    // Entries are laid end to end from 0. With now at 10 and 3 s each, the fourth ends its
    // appearance at 12, which isn't yet more than 2 s ahead, so a fifth is added.
    if (now < start - kRebuildMargin || count >= kRebuildMaxEntries) return;
  }
}

void DynamicTickerTimeline::appendSourceItemForTime(const std::shared_ptr<CVNCGSourceItem>& entry, double time) {
  const Geometry geometry = this->geometry();
  // A copy, so the separator goes into the layout and its width but not into the entry's own text.
  std::string text = entry->string();
  double at = time;
  {
    std::lock_guard guard(listMutex_);
    if (!mpSourceItems_.empty()) {
      const double end = lastAppearanceEnd();
      // The first entry gets no separator. After an end of 12, one due at 12.5 gets it and one due
      // at 20.5 doesn't.
      if (std::fabs(time - end) <= kSeparatorWindow) text = geometry.separator + text;
      at = std::max(time, end);
    }
  }
  const TickerEntryLayout laidOut = hooks_.layout ? hooks_.layout(text) : TickerEntryLayout{};
  entry->setTextWidth(laidOut.width);
  entry->setAppearanceDuration(laidOut.width / geometry.speed);
  entry->setStartTime(at);
  // The end is when the text's tail has left the frame: at speed 250, width 500 and frame width
  // 1000, a start of 12 gives an appearance of 2 s and an end of 18.
  entry->setEndTime(at + (geometry.frameWidth + laidOut.width) / geometry.speed);
  {
    std::lock_guard guard(listMutex_);
    mpSourceItems_.push_back(entry);
    entryEndTimes_.push_back(entry->endTime());
    mnLastItemEndTime_ = entry->endTime();
  }
  // Set after the new end time is stored; the other way round, a frame could still compare with
  // the old end and switch it off again.
  textAvailable_ = true;
  if (hooks_.appended) hooks_.appended(entry, laidOut, geometry.speed);
}

void DynamicTickerTimeline::updateSourceItemsStatus() {
  std::shared_ptr<CVNCGSource> source;
  double now = 0;
  {
    std::lock_guard guard(listMutex_);
    source = source_;
    now = renderTime_;
  }
  if (!source) return;
  // Walks the source's list, not the crawl, so entries the source has let go keep their last
  // status.
  for (const auto& entry : source->sourceItems()) {
    if (entry->firstStartTime() <= -1.0 || entry->firstEndTime() <= -1.0) continue;
    // Played follows the first showing and playing the latest, so a repeated entry can be both.
    // With start 12 and end 18, it counts as playing from 11.8 until just before 18.
    entry->setPlayed(now >= entry->firstEndTime());
    entry->setPlaying(now + kPlayingLead >= entry->startTime() && entry->endTime() > now);
  }
}

// The last entry stays whatever its end: the next one starts after it.
void DynamicTickerTimeline::dropScrolledOutEntries() {
  std::lock_guard guard(listMutex_);
  std::size_t scrolledOut = 0;
  while (scrolledOut + 1 < entryEndTimes_.size() && entryEndTimes_[scrolledOut] <= renderTime_) ++scrolledOut;
  // With 105 scrolled out, the oldest 5 go. Both lists lose the same number, which keeps their
  // indexes matched.
  if (scrolledOut <= kMaxScrolledOutEntries) return;
  const auto dropped = static_cast<std::ptrdiff_t>(scrolledOut - kMaxScrolledOutEntries);
  mpSourceItems_.erase(mpSourceItems_.begin(), mpSourceItems_.begin() + dropped);
  entryEndTimes_.erase(entryEndTimes_.begin(), entryEndTimes_.begin() + dropped);
}

}  // namespace graphics::items
