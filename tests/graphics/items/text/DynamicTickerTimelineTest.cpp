// The dynamic ticker's timeline with a fake source and a fake layout (100
// points per letter): when entries are asked for and where they start, the
// rebuild, the bound on scrolled-out entries, the entry status and the
// threads the source is called on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <set>
#include <thread>

#include "graphics/items/text/DynamicTickerTimeline.h"

namespace graphics::items {
namespace {

// Hands out its texts in order, once each; remembers the calling threads.
class FakeSource : public CVNCGSource {
 public:
  void add(const std::string& text) {
    std::lock_guard guard(mutex_);
    auto entry = std::make_shared<CVNCGSourceItem>();
    entry->setString(text);
    sourceItemsLocked().push_back(entry);
  }
  std::shared_ptr<CVNCGSourceItem> nextSourceItem(std::optional<platform::Error>*) override {
    std::lock_guard guard(mutex_);
    threads.insert(std::this_thread::get_id());
    ++requests;
    if (cycles && next_ >= sourceItemsLocked().size()) next_ = 0;
    if (next_ >= sourceItemsLocked().size()) return nullptr;
    return sourceItemsLocked()[next_++];
  }
  void reset() override {
    std::lock_guard guard(mutex_);
    next_ = 0;
  }
  int requestCount() {
    std::lock_guard guard(mutex_);
    return requests;
  }
  std::set<std::thread::id> callingThreads() {
    std::lock_guard guard(mutex_);
    return threads;
  }
  // Hands its entries out again and again, as a looping folder does.
  std::atomic<bool> cycles{false};

 private:
  std::set<std::thread::id> threads;  // guarded by mutex_
  int requests = 0;                   // guarded by mutex_
  std::size_t next_ = 0;              // guarded by mutex_
};

TickerEntryLayout letters(const std::string& text) {
  return {100.0 * static_cast<double>(std::count_if(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); })), {}};
}

class DynamicTickerTimelineTest : public ::testing::Test {
 protected:
  void SetUp() override { timeline.setSource(source); }
  void frame(double time) {
    timeline.prepareForTime(time);
    ASSERT_TRUE(timeline.waitUntilIdle());
  }

  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  // What the item says; read on the strand, changed only while it is idle.
  DynamicTickerTimeline::Geometry geometry{250, 1920, " | "};
  DynamicTickerTimeline timeline{{.geometry = [this] { return geometry; }, .layout = letters}};
};

TEST_F(DynamicTickerTimelineTest, NoEntriesStopsAskingUntilNewContent) {
  timeline.updateContent();
  frame(0);
  frame(0.04);
  EXPECT_FALSE(timeline.textAvailable());
  EXPECT_FALSE(timeline.shouldRequestNextText());
  EXPECT_EQ(source->requestCount(), 1);

  source->add("news");
  timeline.updateContent();
  ASSERT_TRUE(timeline.waitUntilIdle());
  ASSERT_EQ(timeline.sourceItems().size(), 1u);
  EXPECT_TRUE(timeline.textAvailable());
  EXPECT_DOUBLE_EQ(timeline.sourceItems()[0]->startTime(), 0.54);
  // Off screen once its end passed: (1920 + 400) / 250 s after its start.
  frame(0.54 + 2320.0 / 250 - 0.01);
  EXPECT_TRUE(timeline.textAvailable());
  frame(0.54 + 2320.0 / 250);
  EXPECT_FALSE(timeline.textAvailable());
}

TEST_F(DynamicTickerTimelineTest, TheNextEntryIsAskedHalfASecondBeforeTheLastIsIn) {
  source->add("aaaaa");  // 500 points: 2.0 s to come in at 250
  timeline.requestRebuild();
  frame(0);
  auto entries = timeline.sourceItems();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_DOUBLE_EQ(entries[0]->startTime(), 0);
  EXPECT_DOUBLE_EQ(entries[0]->appearanceDuration(), 2.0);
  EXPECT_DOUBLE_EQ(entries[0]->endTime(), (1920 + 500) / 250.0);

  source->add("ccc");  // 300 points
  timeline.updateContent();
  frame(1.0);
  frame(1.49);
  EXPECT_EQ(timeline.sourceItems().size(), 1u);
  frame(1.5);
  entries = timeline.sourceItems();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_DOUBLE_EQ(entries[1]->startTime(), 2.0);
  EXPECT_DOUBLE_EQ(entries[1]->appearanceDuration(), 1.2);
  EXPECT_DOUBLE_EQ(entries[1]->textWidth(), 300);
}

TEST_F(DynamicTickerTimelineTest, TheSeparatorGoesInFrontOnlyWithinOneSecond) {
  std::vector<std::string> laidOut;
  DynamicTickerTimeline recording{{.geometry = [] { return DynamicTickerTimeline::Geometry{100, 1920, " | "}; },
                                   .layout = [&](const std::string& text) {
                                     laidOut.push_back(text);
                                     return letters(text);
                                   }}};
  recording.setSource(source);
  source->add("a");  // 1 s
  source->add("b");
  recording.updateContent();
  recording.prepareForTime(0);
  ASSERT_TRUE(recording.waitUntilIdle());
  recording.prepareForTime(1.0);
  ASSERT_TRUE(recording.waitUntilIdle());
  // More than a second after the last one was in: no separator.
  source->add("c");
  recording.updateContent();
  recording.prepareForTime(3.1);
  ASSERT_TRUE(recording.waitUntilIdle());
  EXPECT_EQ(laidOut, (std::vector<std::string>{"a", " | b", "c"}));
}

// Each entry is timed at the speed the item has when it is laid out, and
// handed over with that speed, so its words cross at the pace it was timed
// for: the next entry starts where this one is in, whatever came between.
TEST_F(DynamicTickerTimelineTest, EntriesAreHandedOverAtTheSpeedTheyWereTimedAt) {
  std::vector<double> speeds;
  DynamicTickerTimeline recording{{.geometry = [this] { return geometry; },
                                   .layout = letters,
                                   .appended = [&](const auto&, const TickerEntryLayout&, double speed) {
                                     speeds.push_back(speed);
                                   }}};
  recording.setSource(source);
  source->add("aaaaa");  // 500 points
  source->add("bbbbb");
  recording.updateContent();
  recording.prepareForTime(0);
  ASSERT_TRUE(recording.waitUntilIdle());
  geometry.speed = 100;
  recording.prepareForTime(2.0);
  ASSERT_TRUE(recording.waitUntilIdle());
  const auto entries = recording.sourceItems();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(speeds, (std::vector<double>{250, 100}));
  EXPECT_DOUBLE_EQ(entries[0]->appearanceDuration(), 2.0);
  EXPECT_DOUBLE_EQ(entries[1]->startTime(), entries[0]->startTime() + 2.0);
  EXPECT_DOUBLE_EQ(entries[1]->appearanceDuration(), 500 / 100.0);
}

TEST_F(DynamicTickerTimelineTest, ARebuildFillsTwoSecondsPastNowAtMostAHundredEntries) {
  for (int i = 0; i < 150; ++i) source->add("bbb");  // 300 points: 1.2 s at 250
  geometry = {300, 1920, " "};                        // 1 s each
  frame(10);
  timeline.requestRebuild();
  frame(10);
  auto entries = timeline.sourceItems();
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_DOUBLE_EQ(entries[12]->startTime(), 12);
  EXPECT_TRUE(timeline.shouldRequestNextText());

  timeline.requestRebuild();
  frame(1000);
  // The frame's own request follows the rebuild.
  EXPECT_EQ(timeline.sourceItems().size(), DynamicTickerTimeline::kRebuildMaxEntries + 1);
}

TEST_F(DynamicTickerTimelineTest, ACrawlThatNeverEndsKeepsAHundredScrolledOutEntriesAtMost) {
  source->cycles = true;
  for (const char* text : {"a", "bb", "ccc"}) source->add(text);  // 0.4, 0.8 and 1.2 s to come in
  timeline.updateContent();
  std::size_t most = 0;
  for (int step = 0; step <= 2000; ++step) {
    frame(step * 0.2);
    most = std::max(most, timeline.sourceItems().size());
  }
  // About 500 entries over 400 s; each crosses the frame in about 8 s, so some
  // ten are on screen beside the hundred kept.
  EXPECT_GT(most, DynamicTickerTimeline::kMaxScrolledOutEntries);
  EXPECT_LE(most, DynamicTickerTimeline::kMaxScrolledOutEntries + 20);
  const auto entries = timeline.sourceItems();
  ASSERT_FALSE(entries.empty());
  EXPECT_GE(entries.back()->startTime(), 399.0);
  EXPECT_TRUE(timeline.textAvailable());
}

TEST_F(DynamicTickerTimelineTest, EntryStatusFollowsTheRenderTime) {
  source->add("x");
  auto entry = source->sourceItems()[0];
  entry->setStartTime(2.0);
  entry->setEndTime(5.0);
  struct Case {
    double time;
    bool played, playing;
  } cases[] = {{1.0, false, false}, {1.8, false, true}, {4.9, false, true}, {5.0, true, false}, {9.0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    frame(c.time);
    EXPECT_EQ(entry->played(), c.played);
    EXPECT_EQ(entry->playing(), c.playing);
  }
  // Never shown: left alone.
  source->add("y");
  auto unseen = source->sourceItems()[1];
  frame(20);
  EXPECT_FALSE(unseen->played() || unseen->playing());
}

TEST_F(DynamicTickerTimelineTest, TheSourceIsNeverCalledOnTheRenderingThread) {
  for (int i = 0; i < 20; ++i) source->add("ab");
  std::thread::id renderingId;
  std::thread rendering([&] {
    renderingId = std::this_thread::get_id();
    timeline.requestRebuild();
    for (int i = 0; i < 200; ++i) timeline.prepareForTime(i * 0.04);
  });
  rendering.join();
  ASSERT_TRUE(timeline.waitUntilIdle());
  const auto threads = source->callingThreads();
  EXPECT_FALSE(threads.empty());
  EXPECT_EQ(threads.count(renderingId), 0u);
}

}  // namespace
}  // namespace graphics::items
