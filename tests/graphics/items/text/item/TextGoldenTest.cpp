// What text looks like in the output: 320 x 180 over navy, DejaVu Sans Bold
// from the test's own font list, no hinting, grey antialiasing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "graphics/items/text/item/CVNTimeTextItems.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/DateFormatter.h"
#include "tests/common/GoldenImage.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

constexpr std::size_t kWidth = 320;
constexpr std::size_t kHeight = 180;
const platform::gpu::ClearColor kNavy{0, 0, 0.5, 1};

class TextGolden : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }
  void SetUp() override {
    VZ_GPU_DEVICE_OR_SKIP(device);
    device_ = device;
    ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("UTC").ok());
    context_.showWholeOutput({kWidth, kHeight});
  }
  void TearDown() override { (void)platform::setCurrentTimeZoneForTesting(""); }

  // A text item on the device, its layout drawn and switched in, on air at 0.
  template <typename Item = CVNCGTextItem>
  std::shared_ptr<Item> shown(foundation::Rect frame, std::uint8_t hAlign, const std::string& text, int size = 40) {
    auto item = CVNCGItem::createWithFrame<Item>(frame);
    item->renderer().setDevice(device_);
    item->setTextFontName(testing::kTestFont);
    item->setFontSize(static_cast<std::uint64_t>(size));
    item->setHAlign(hAlign);
    if (!text.empty()) item->setText(text);
    EXPECT_TRUE(testing_support::waitForCondition(
        [&] { return item->tempSubItems().empty() && item->isReadyForPlayback() && (text.empty() || !item->subItems().empty()); },
        "the text layout"));
    item->prepareForTime(0);
    return item;
  }

  testing_support::RgbaImage drawn(const std::vector<std::shared_ptr<CVNCGTextItem>>& items) {
    auto queue = device_->newCommandQueue("TextGolden");
    auto buffer = queue->commandBuffer();
    GpuItemCommandBuffer commands(buffer);
    auto pass = testing::targetPass(*device_, kWidth, kHeight, kNavy);
    for (const auto& item : items) item->render(&context_, commands, pass);
    return testing::readBack(buffer, pass.colorAttachments[0].texture);
  }

  // The item drawn looks as its words drawn one by one, each from its own texture, within two codes.
  void expectDrawnAsOneByOne(const std::shared_ptr<CVNCGTextItem>& item,
                             const std::vector<std::shared_ptr<CVNTextSubItem>>& words) {
    auto queue = device_->newCommandQueue("TextGolden one by one");
    auto buffer = queue->commandBuffer();
    GpuItemCommandBuffer commands(buffer);
    auto pass = testing::targetPass(*device_, kWidth, kHeight, kNavy);
    {
      // As the text's own render draws them: its lock before each word's, which reads the text's matrix.
      std::lock_guard textGuard(item->itemPropertyLock());
      for (const auto& word : words) {
        if (word->shouldRender()) word->render(&context_, commands, pass);
      }
    }
    const auto oneByOne = testing::readBack(buffer, pass.colorAttachments[0].texture);
    const auto together = drawn({item});
    ASSERT_EQ(together.pixels.size(), oneByOne.pixels.size());
    int largest = 0;
    for (std::size_t i = 0; i < together.pixels.size(); ++i) {
      largest = std::max(largest, std::abs(int(together.pixels[i]) - int(oneByOne.pixels[i])));
    }
    EXPECT_LE(largest, 2);
    EXPECT_NE(together.pixels, drawn({}).pixels) << "nothing drawn";
  }

  platform::ManualClock clock_{platform::Clock::WallTime{std::chrono::seconds(1443093742)}};  // 2015-09-24 11:22:22 UTC
  platform::ScopedClockOverride override_{clock_};
  testing::ScopedItemDefaults defaults_;
  std::shared_ptr<platform::gpu::Device> device_;
  engine::CVNGraphicContext context_;
};

TEST_F(TextGolden, LeftCentreAndRightWithAStrokeOf3) {
  const auto image = drawn({shown({{0, 120}, {320, 60}}, 0, "Tj"), shown({{0, 60}, {320, 60}}, 2, "Tj"),
                            shown({{0, 0}, {320, 60}}, 1, "Tj")});
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "text_tj_alignments", image));
}

TEST_F(TextGolden, AShrunkLineAndAClock) {
  auto line = shown({{10, 100}, {300, 60}}, 0, "");
  line->setShrink(true);
  line->setText("This line is far too wide to fit");
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return line->tempSubItems().empty() && line->isReadyForPlayback(); }, "the shrunk layout"));
  line->prepareForTime(0);
  auto clock = shown<CVNCGDigitalClockItem>({{10, 10}, {300, 80}}, 0, "");
  clock->setFormat("HH:mm:ss");
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return clock->tempSubItems().empty() && clock->isReadyForPlayback(); }, "the clock layout"));
  clock->prepareForTime(0);
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "text_shrunk_and_clock", drawn({line, clock})));
}

// On air long after it was loaded: the very first frame shows the time of now,
// whether its texture was drawn at load or it gets its device only now, and
// each later second is drawn by the time its frame is prepared, not by a
// drawing racing the renderer.
TEST_F(TextGolden, AClocksFirstFrameLongAfterLoadingShowsTheTimeOfThatFrame) {
  const foundation::Rect frame{{10, 10}, {300, 80}};
  for (const bool deviceAtLoad : {true, false}) {
    SCOPED_TRACE(deviceAtLoad ? "drawn at load" : "device on air");
    clock_.setWallTime(platform::Clock::WallTime{std::chrono::seconds(1443093742)});
    auto loaded = CVNCGItem::createWithFrame<CVNCGDigitalClockItem>(frame);
    if (deviceAtLoad) loaded->renderer().setDevice(device_);
    loaded->setTextFontName(testing::kTestFont);
    loaded->setFontSize(40);
    loaded->setFormat("HH:mm:ss");
    // Without a device nothing can be drawn at load.
    ASSERT_TRUE(!deviceAtLoad || testing_support::waitForCondition([&] {
      return loaded->tempSubItems().empty() && loaded->isReadyForPlayback();
    }, "the loaded clock"));
    const auto drawnWhenPrepared = [&] {
      loaded->prepareForTime(0);
      const auto words = loaded->subItems();
      return loaded->tempSubItems().empty() && !words.empty() &&
             std::none_of(words.begin(), words.end(), [](const auto& word) { return word->textComponent()->isDirty(); });
    };

    clock_.advance(std::chrono::minutes(8) + std::chrono::seconds(11));
    loaded->renderer().setDevice(device_);
    EXPECT_TRUE(drawnWhenPrepared());
    const auto first = drawn({loaded});
    auto fresh = shown<CVNCGDigitalClockItem>(frame, 0, "");
    fresh->setFormat("HH:mm:ss");
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return fresh->tempSubItems().empty() && fresh->isReadyForPlayback(); }, "the fresh clock"));
    fresh->prepareForTime(0);
    EXPECT_TRUE(first.pixels == drawn({fresh}).pixels) << "not 11:30:33";

    for (int second = 1; second <= 5; ++second) {
      clock_.advance(std::chrono::seconds(1));
      EXPECT_TRUE(drawnWhenPrepared()) << "second " << second;
    }
  }
}

// A text of many words draws in one pass and one draw, from one texture the
// words are packed into, and looks as its words do drawn one by one from
// their own textures; a new layout is packed again before it shows.
TEST_F(TextGolden, ManyWordsDrawInOnePassAndLookAsDrawnOneByOne) {
  const auto wordsFrom = [](int seed) {
    std::string words;
    for (int i = 0; i < 80; ++i) words += "w" + std::to_string((i + seed) * 37 % 211) + (i % 8 == 7 ? "\n" : " ");
    return words;
  };
  auto text = shown({{0, 0}, {320, 180}}, 2, wordsFrom(0), 14);
  for (const int seed : {0, 5}) {
    SCOPED_TRACE("layout " + std::to_string(seed));
    if (seed != 0) {
      text->setText(wordsFrom(seed));
      ASSERT_TRUE(testing_support::waitForCondition(
          [&] { return text->tempSubItems().empty() && text->isReadyForPlayback(); }, "the new layout"));
      text->prepareForTime(0);
    }
    const auto subItems = text->subItems();
    ASSERT_EQ(subItems.size(), 80u);

    testing::RecordingCommandBuffer recorded;
    auto recordedPass = testing::targetPass(*device_, kWidth, kHeight, kNavy);
    text->render(&context_, recorded, recordedPass);
    EXPECT_EQ(recorded.passes, 1);
    ASSERT_EQ(recorded.draws.size(), 1u);
    EXPECT_EQ(recorded.draws[0].indices.size(), 6 * subItems.size());
    expectDrawnAsOneByOne(text, subItems);
  }
}

TEST_F(TextGolden, ATickerOneSecondIn) {
  auto ticker = CVNCGItem::createWithFrame<CVNCGTickerItem>({{0, 50}, {320, 80}});
  ticker->renderer().setDevice(device_);
  ticker->setTextFontName(testing::kTestFont);
  ticker->setSpeed(250);
  ticker->setText("BREAKING NEWS BREAKING NEWS");
  ticker->prepareForTime(1.0);
  const auto shown = ticker->tickerSubItems();
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return std::all_of(shown.begin(), shown.end(), [](const auto& item) { return item->isReadyForPlayback(); }); },
      "the ticker's textures"));
  ticker->prepareForTime(1.0);
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "text_ticker_at_1s", drawn({ticker})));
}

// A ticker's words come and go through reused sub items, each drawn anew: at
// every moment the words shown look as they do drawn one by one.
TEST_F(TextGolden, ATickersReusedWordsLookAsDrawnOneByOne) {
  auto ticker = CVNCGItem::createWithFrame<CVNCGTickerItem>({{0, 50}, {320, 80}});
  ticker->renderer().setDevice(device_);
  ticker->setTextFontName(testing::kTestFont);
  ticker->setSpeed(400);
  ticker->setText("one two three four five six seven eight nine ten eleven twelve");
  for (const double time : {0.5, 1.5, 2.5, 3.5}) {
    SCOPED_TRACE("at " + std::to_string(time) + " s");
    ticker->prepareForTime(time);
    const auto words = ticker->tickerSubItems();
    ASSERT_FALSE(words.empty());
    // A reused word stays ready from its last component; it shows once drawn anew.
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return std::none_of(words.begin(), words.end(), [](const auto& item) { return item->isHidden(); }); },
        "the ticker's textures"));
    ticker->prepareForTime(time);
    expectDrawnAsOneByOne(ticker, words);
  }
}

}  // namespace
}  // namespace graphics::items
