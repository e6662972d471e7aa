// The clock of layer and shader transition items: ready at once, one step per
// dequeuing pull (a field on interlaced output), finished when time runs out.
#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"

#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/engine/items/ItemFakes.h"
#include "tests/common/TemporaryDirectory.h"

namespace engine::items {
namespace {

using pluginframework::FieldDominance;

enum class Pull { Texture, PixelBuffer };

// One output pull as the queue player makes it on either path.
void pull(CVNQueuePlayerItem& item, Pull kind, bool dequeue) {
  // Both paths are expected to hand out nothing: a transition item driven this way has no picture
  // of its own, and the pull matters for moving its clock.
  if (kind == Pull::Texture) {
    item.prepareNextTextureUsingCommandBuffer(nullptr, dequeue, kPlaybackStatusPlaying);
    EXPECT_EQ(item.nextTexture(), nullptr);
  } else {
    EXPECT_EQ(item.nextPixelBufferByAllowingItemToDequeue(dequeue, kPlaybackStatusPlaying), nullptr);
  }
}

// The display mode is set before any reading starts, because the clock takes its step from it. The
// delegate remains the caller's; without one the item runs unobserved.
std::shared_ptr<CVNShaderTransitionQueuePlayerItem> shaderItem(CVNQueuePlayerItem::DisplayModeRef mode,
                                                               CVNQueuePlayerItemDelegate* delegate = nullptr) {
  auto item = std::make_shared<CVNShaderTransitionQueuePlayerItem>(std::make_shared<CVNShaderTransition>());
  item->setDelegate(delegate);
  item->setOutputDisplayMode(std::move(mode));
  return item;
}

struct ClockCase {
  const char* what;
  std::int64_t frameDuration;
  std::int32_t timeScale;
  FieldDominance dominance;
  Pull pull;
  int finishingPull;
};

// Texture pulls come per field of interlaced output, pixel-buffer pulls per frame.
TEST(TransitionClockTest, OneSecondEndsOnTheLastPullOfItsFramesOrFields) {
  constexpr auto kProgressive = FieldDominance::Progressive;
  constexpr auto kTopFirst = FieldDominance::TopFieldFirst;
  // A field lasts half a frame. When the frame duration is odd the time scale is doubled instead:
  // 1/25 becomes 1/50, and 1001/30000 becomes 1001/60000. At 29.97i, 59 fields make 59059/60000,
  // just short of a second, and the 60th reaches 60060/60000, so it finishes there.
  const ClockCase cases[] = {
      {"25p, texture", 1000, 25000, kProgressive, Pull::Texture, 25},
      {"25p, pixel buffer", 1000, 25000, kProgressive, Pull::PixelBuffer, 25},
      {"25p, frame duration 1", 1, 25, kProgressive, Pull::Texture, 25},
      {"25i, texture", 1000, 25000, kTopFirst, Pull::Texture, 50},
      {"25i, texture, frame duration 1", 1, 25, FieldDominance::BottomFieldFirst, Pull::Texture, 50},
      {"29.97i, texture, odd frame duration", 1001, 30000, kTopFirst, Pull::Texture, 60},
      {"25i, pixel buffer", 1000, 25000, kTopFirst, Pull::PixelBuffer, 25},
      {"25i, pixel buffer, frame duration 1", 1, 25, kTopFirst, Pull::PixelBuffer, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto item = shaderItem(item_fakes::displayMode(1920, 1080, c.frameDuration, c.timeScale, c.dominance));
    item->startReading();
    int pulls = 0;
    // The limit of 1000 turns a clock that never finishes into a failed count instead of an
    // endless loop.
    while (!item->isFinished() && pulls < 1000) {
      pull(*item, c.pull, true);
      ++pulls;
    }
    EXPECT_EQ(pulls, c.finishingPull);
    EXPECT_EQ(item->itemState(), kItemStateFinished);
    // The last step may overshoot, as 1.001 s does at 29.97i, so the remaining time must stop at
    // zero while the elapsed time may pass one second.
    EXPECT_EQ(item->remainingTime().value, 0);
    EXPECT_GE(item->elapsedTime().seconds(), 1.0);
  }
}

TEST(TransitionClockTest, ReadsOnceIsReadyAtOnceAndPausedPullsKeepTheClock) {
  item_fakes::RecordingItemDelegate delegate;
  auto item = shaderItem(item_fakes::displayMode(1920, 1080), &delegate);
  item->setPlaybackDuration(0.5);
  item->setAllowedReadAheadDurationInSeconds(4);
  // Setting the read-ahead is enough to start reading; startReading() hasn't been called yet. The
  // whole sequence arrives during that call and in this order.
  EXPECT_EQ(delegate.calls(), (std::vector<std::string>{"initialized", "reading", "read all", "ready",
                                                        "decompressed all"}));
  EXPECT_TRUE(item->isReadyForPlayback());
  // Capped by the half-second length, not the 4 s allowed.
  EXPECT_EQ(item->currentReadAheadDurationInSeconds(), 0.5);

  // One step on each path, both on the same clock: 2 * 0.04 = 0.08 s, leaving 0.42 of 0.5. The ten
  // paused pulls that follow must add nothing.
  pull(*item, Pull::Texture, true);
  pull(*item, Pull::PixelBuffer, true);
  for (int i = 0; i < 5; ++i) {
    pull(*item, Pull::Texture, false);
    pull(*item, Pull::PixelBuffer, false);
  }
  EXPECT_EQ(item->elapsedTime().seconds(), 0.08);
  EXPECT_EQ(item->remainingTime().seconds(), 0.42);

  // A second start (the player renews the read-ahead every frame) keeps the clock going.
  item->startReading();
  // Neither renewal may reset the clock or repeat a callback: the count stays at five, and the
  // read-ahead is now what is left, 0.42 s.
  item->setAllowedReadAheadDurationInSeconds(4);
  EXPECT_EQ(item->elapsedTime().seconds(), 0.08);
  EXPECT_EQ(item->currentReadAheadDurationInSeconds(), 0.42);
  EXPECT_EQ(delegate.calls().size(), 5u);
}

TEST(TransitionClockTest, AnOutputThatCannotKeepTimeEndsTheTransitionAtOnce) {
  // Declared in this order so that the log is destroyed before the defaults it was given, and
  // those before the folder that holds their file.
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults(folder.path() / "defaults.plist");
  testing_support::CapturedTechnicalLog log(defaults);
  // None of these gives a usable step: no mode has no frame duration, a duration of 0 would never
  // advance, and a field of 1 / INT32_MAX needs a doubled time scale that doesn't fit in 32 bits.
  // The last case is interlaced because only fields need the doubling.
  const std::pair<const char*, CVNQueuePlayerItem::DisplayModeRef> cases[] = {
      {"no display mode", nullptr},
      {"frame duration 0", item_fakes::displayMode(1920, 1080, 0, 25000)},
      {"time scale too large to double", item_fakes::displayMode(1920, 1080, 1, INT32_MAX, FieldDominance::TopFieldFirst)},
  };
  for (const auto& [what, mode] : cases) {
    SCOPED_TRACE(what);
    auto item = shaderItem(mode);
    item->startReading();
    EXPECT_TRUE(item->isFinished());
    // A late pull must neither restart the transition nor log again.
    pull(*item, Pull::Texture, true);
    EXPECT_TRUE(item->isFinished());
  }
  // Exactly one line for each case, although each item is both started and pulled.
  EXPECT_EQ(log.linesWith("No output frame duration to time the transition"), std::size(cases));
}

}  // namespace
}  // namespace engine::items
