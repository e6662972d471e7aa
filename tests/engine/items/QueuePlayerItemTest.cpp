/*
 * Tests the base queue item without any decoder, together with two small helpers, the pause frame
 * and the texture wrapper. Item state moves forward through fixed steps, and a recording delegate
 * shows which callbacks each move causes. Settings fill the item from a dictionary, and later
 * updates consume the keys they know and report the others. Methods meant for derived items are
 * called directly to see their fallback answers and log lines.
 */
#include <gtest/gtest.h>

#include <array>

#include "engine/items/CVNFrameTextureWrapper.h"
#include "engine/items/CVNPauseFrame.h"
#include "engine/items/CVNQueuePlayerItem.h"
#include "tests/engine/items/ItemFakes.h"
#include "tests/common/CapturedDiagnostics.h"

namespace engine::items {
namespace {

using Calls = std::vector<std::string>;

// The constructor body runs after the member initialisers, so the item already exists when the
// delegate is set. The delegate is declared first and is therefore destroyed last, after the
// fixture has let go of the item that points to it.
class QueuePlayerItemTest : public ::testing::Test {
 protected:
  QueuePlayerItemTest() { item_->setDelegate(&delegate_); }
  item_fakes::RecordingItemDelegate delegate_;
  std::shared_ptr<CVNQueuePlayerItem> item_ = std::make_shared<CVNQueuePlayerItem>();
};

TEST_F(QueuePlayerItemTest, StateMovesForwardOnlyWithEveryIntermediateCallbackInOrder) {
  struct Row {
    std::int32_t from;
    std::int32_t to;
    Calls expected;
  };
  // A jump reports each step it passes: 2 to 4 gives "read all", then "ready" and "decompressed
  // all". Starting from 4 there is no second "ready", since the item became ready on arriving
  // there. Moving to the same or a lower state does nothing.
  const Row rows[] = {
      {0, 5, {"initialized", "reading", "read all", "ready", "decompressed all", "rendered all"}},
      {0, 1, {"initialized"}},
      {1, 3, {"reading", "read all"}},
      {2, 4, {"read all", "ready", "decompressed all"}},
      {3, 3, {}},
      {4, 2, {}},
      {4, 5, {"rendered all"}},
  };
  for (const auto& row : rows) {
    auto item = std::make_shared<CVNQueuePlayerItem>();
    // The start state is set before the delegate, so the callbacks of getting there are not
    // recorded.
    item->setItemState(row.from);
    item->setDelegate(&delegate_);
    delegate_.clear();
    item->setItemState(row.to);
    EXPECT_EQ(delegate_.calls(), row.expected) << row.from << " -> " << row.to;
    EXPECT_EQ(item->itemState(), std::max(row.from, row.to));
    // An item that reaches Finished decoding is always ready.
    if (item->itemState() >= kItemStateFinishedDecoding) {
      EXPECT_TRUE(item->isReadyForPlayback());
    }
  }
}

// Readiness announced early is not repeated when finishing passes through the later states, so
// "ready" comes first and is missing from its usual place after "read all". The second call of
// each pair adds nothing.
TEST_F(QueuePlayerItemTest, ReadinessAndFinishingAreAnnouncedOnce) {
  item_->markAsReadyForPlayback();
  item_->markAsReadyForPlayback();
  item_->setIsFinished(true);
  item_->setIsFinished(true);
  EXPECT_EQ(delegate_.calls(),
            (Calls{"ready", "initialized", "reading", "read all", "decompressed all", "rendered all"}));
  EXPECT_EQ(item_->remainingTime(), platform::media::MediaTime::zero());
}

TEST_F(QueuePlayerItemTest, SettingsTakeOnlyValuesOfTheExpectedClass) {
  item_->applySettingsFromDictionary({{"itemDisplayName", platform::Value(12)},
                                      {"playlistItemUniqueID", platform::Value("P-1")},
                                      {"itemHoldFirstFrame", platform::Value("yes")},
                                      {"itemEndBehaviour", platform::Value(2)},
                                      {"itemContentRect", foundation::Rect{{2, 4}, {100, 50}}},
                                      {"itemOutputBufferFormat", platform::Value(std::int64_t{0x32767579})},
                                      {"itemShouldPremultiplyByAlpha", platform::Value(true)},
                                      {"itemAudioRouting", platform::Value(3)}});
  EXPECT_EQ(item_->displayName(), std::string());
  EXPECT_EQ(item_->playlistItemUniqueID(), "P-1");
  EXPECT_FALSE(item_->holdFirstFrame());
  EXPECT_EQ(item_->endBehaviour(), 2);
  EXPECT_EQ(item_->contentRect(), (foundation::Rect{{2, 4}, {100, 50}}));
  EXPECT_EQ(item_->outputBufferFormat(), 0x32767579u);
  EXPECT_TRUE(item_->shouldPremultiplyByAlpha());
  EXPECT_TRUE(item_->hasAudioRoutingMode());
  EXPECT_EQ(item_->keyModeAudioSource(), 3);
  // The stored dictionary keeps all eight entries, including the display name and hold flag whose
  // values were of the wrong class and left the item unchanged.
  EXPECT_EQ(item_->itemDictionary().size(), 8u);
}

// An update is not all or nothing. The known keys take effect even when others make it return
// false, so a caller that sees false must not assume the item is unchanged. The error lists just
// the keys left over.
TEST_F(QueuePlayerItemTest, UpdateConsumesKnownKeysAndNamesTheRest) {
  item_->applySettingsFromDictionary({{"itemDisplayName", platform::Value("Clip")}, {"itemEndBehaviour", platform::Value(1)}});
  std::optional<std::string> error;
  EXPECT_TRUE(item_->updateWithAttributes({{"itemEndBehaviour", platform::Value(1)}}, &error));
  EXPECT_TRUE(delegate_.calls().empty()) << "an unchanged end behaviour tells nobody";
  EXPECT_FALSE(item_->updateWithAttributes({{"itemEndBehaviour", platform::Value(2)},
                                            {"itemHoldFirstFrame", platform::Value(true)},
                                            {"itemCGProjects", platform::Value(platform::Array{})},
                                            {"itemSpeed", platform::Value(2.0)},
                                            {"itemVolume", platform::Value(1.0)}},
                                           &error));
  EXPECT_EQ(error, "Failed to update properties itemSpeed, itemVolume of item Clip");
  EXPECT_EQ(delegate_.calls(), Calls{"end behaviour 1 to 2"});
  EXPECT_TRUE(item_->holdFirstFrame());
  EXPECT_TRUE(item_->itemDictionary().contains("itemCGProjects"));
}

// A content rectangle that was set explicitly survives the display mode. One that is still zero
// takes the full raster, so the order of the two calls does not matter to a caller who wants their
// own rectangle.
TEST_F(QueuePlayerItemTest, DisplayModeFillsOnlyAZeroContentRect) {
  item_->setOutputDisplayMode(item_fakes::displayMode(1280, 720));
  EXPECT_EQ(item_->contentRect(), (foundation::Rect{{0, 0}, {1280, 720}}));
  auto other = std::make_shared<CVNQueuePlayerItem>();
  other->setContentRect({{10, 10}, {20, 20}});
  other->setOutputDisplayMode(item_fakes::displayMode(1280, 720));
  EXPECT_EQ(other->contentRect(), (foundation::Rect{{10, 10}, {20, 20}}));
}

TEST_F(QueuePlayerItemTest, MissingOverridesLogAndAnswerNothing) {
  testing_support::CapturedDiagnostics diagnostics;
  item_->startReading();
  EXPECT_EQ(item_->copyCurrentPixelBuffer(), nullptr);
  EXPECT_EQ(item_->nextPixelBufferByAllowingItemToDequeue(true, 2), nullptr);
  EXPECT_EQ(item_->nextTexture(), nullptr);
  EXPECT_EQ(diagnostics.count("missing override for startReading"), 1u);
  // The logged name is not the name of the method called here: the pixel buffer request ends in
  // this other method, whose base version answers null.
  EXPECT_EQ(diagnostics.count("missing override for nextPixelBufferWithStatusPlaying"), 1u);
  EXPECT_EQ(diagnostics.count("missing override for nextTexture"), 1u);
  item_->setAllowedReadAheadDurationInSeconds(0);
  EXPECT_EQ(diagnostics.count("missing override for startReading"), 1u) << "no read-ahead asks for no reading";
}

// Duration, remaining and elapsed time are added to a copy of the settings when asked for. The
// transition offset is left out altogether for an item that has none, so readers must check for
// the key.
TEST_F(QueuePlayerItemTest, ExtendedDictionaryAddsTimesToTheSettings) {
  item_->applySettingsFromDictionary({{"itemDisplayName", platform::Value("Clip")}});
  item_->setPlaybackDuration(12.5);
  const auto extended = item_->extendedItemDictionary();
  EXPECT_EQ(numberForKey(extended, "itemDuration"), 12.5);
  EXPECT_EQ(numberForKey(extended, "remainingTime"), 0.0);
  EXPECT_EQ(numberForKey(extended, "elapsedTime"), 0.0);
  EXPECT_EQ(*stringForKey(extended, "itemDisplayName"), "Clip");
  EXPECT_FALSE(extended.contains("transitionEndOffset"));
  EXPECT_EQ(item_->descriptionForLogs(), "'Clip' (UID = '" + item_->uniqueID() + "')");
}

TEST(PauseFrameTest, WritesThreeDecimalsAndACleanName) {
  pugi::xml_document document;
  // The character with code 1 is not allowed in XML 1.0 and is dropped from the name. The time is
  // rounded to three decimals, so 12.3456 is written as 12.346 and reading it back does not
  // restore the fourth digit.
  CVNPauseFrame("Break\x01 one", 12.3456).XMLElement(document);
  const auto element = document.child("PauseFrame");
  EXPECT_STREQ(element.attribute("timeInSeconds").value(), "12.346");
  EXPECT_STREQ(element.attribute("displayName").value(), "Break one");
  const auto read = CVNPauseFrame::fromXMLElement(element);
  EXPECT_DOUBLE_EQ(read.timeInSeconds(), 12.346);
  EXPECT_EQ(read.description(), "Break one 12.35");

  pugi::xml_document bare;
  const auto empty = CVNPauseFrame::fromXMLElement(bare.append_child("PauseFrame"));
  EXPECT_EQ(empty.displayName(), std::nullopt);
  EXPECT_EQ(empty.timeInSeconds(), 0.0);
  // A default pause frame has the time -1, whereas an element without the attribute reads as 0, so
  // the two cases can be told apart.
  EXPECT_EQ(CVNPauseFrame().timeInSeconds(), -1.0);
}

TEST(FrameTextureWrapperTest, KeepsPlaneTexturesInOrder) {
  CVNFrameTextureWrapper wrapper(nullptr);
  // Handles the wrapper only keeps and compares: no GPU behind them.
  std::array<char, 2> marks{};
  const auto handle = [&marks](std::size_t i) {
    // Shares ownership with an empty pointer, so the handle is not null yet owns nothing and frees
    // nothing. It points at a plain byte and must never be dereferenced as a texture.
    return render::TextureRef(std::shared_ptr<void>(), reinterpret_cast<render::Texture*>(&marks[i]));
  };
  const auto first = handle(0);
  wrapper.addCVMetalTexture(nullptr, first);
  wrapper.addCVMetalTexture(nullptr, handle(1));
  EXPECT_FALSE(wrapper.containsCVMetalTexture());
  EXPECT_EQ(wrapper.textureCount(), 2u);
  EXPECT_EQ(wrapper.textureForPlaneAtIndex(0), first);
  EXPECT_EQ(wrapper.textureForPlaneAtIndex(2), nullptr);
  // A cache texture without a plane texture sets the flag but adds no plane, so the count stays at
  // two and existing indices keep their meaning.
  wrapper.addCVMetalTexture(std::make_shared<render::CacheTexture>(), nullptr);
  EXPECT_TRUE(wrapper.containsCVMetalTexture());
  EXPECT_EQ(wrapper.textureCount(), 2u);
}

}  // namespace
}  // namespace engine::items
