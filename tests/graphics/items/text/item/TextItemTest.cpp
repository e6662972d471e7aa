// The text item: its layout switches in one step once every new texture is
// drawn, a frame shows the old or the new text whole, a newer layout discards
// a pending one, lines are placed by the alignment, shrink fits the frame.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

using testing_support::waitForCondition;

bool isBlank(const testing_support::RgbaImage& image) {
  return std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t value) { return value == 0; });
}

std::set<std::string> shownStrings(const std::vector<std::shared_ptr<CVNTextSubItem>>& items) {
  std::set<std::string> strings;
  for (const auto& item : items) strings.insert(item->textComponent()->string());
  return strings;
}

// Runs `duringBuild` once, from inside the next layout's build, after its
// sub items are made.
class BuildWatchingTextItem : public CVNCGTextItem {
 public:
  using CVNCGTextItem::CVNCGTextItem;
  std::function<void()> duringBuild;

 protected:
  void updateScissorBox() override {
    CVNCGTextItem::updateScissorBox();
    if (duringBuild) std::exchange(duringBuild, nullptr)();
  }
};

class TextItem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }
  void SetUp() override {
    VZ_GPU_DEVICE_OR_SKIP(device);
    device_ = device;
  }

  std::shared_ptr<CVNCGTextItem> makeItem(foundation::Rect frame = {{0, 0}, {800, 300}}) {
    auto item = CVNCGItem::createWithFrame<CVNCGTextItem>(frame);
    item->setTextFontName(testing::kTestFont);
    item->renderer().setDevice(device_);
    return item;
  }
  // Sets the text and waits for its layout to be the one shown.
  void show(CVNCGTextItem& item, const std::string& text) {
    item.setText(text);
    ASSERT_TRUE(waitForCondition([&] { return item.tempSubItems().empty() && item.isReadyForPlayback(); },
                                 "the layout switch"));
  }

  // The item drawn over transparent black in a 320 x 180 output, read back,
  // as it was last prepared.
  testing_support::RgbaImage drawn(CVNCGTextItem& item) {
    engine::CVNGraphicContext context;
    context.showWholeOutput({320, 180});
    auto queue = device_->newCommandQueue("TextItem");
    auto buffer = queue->commandBuffer();
    GpuItemCommandBuffer commands(buffer);
    auto pass = testing::targetPass(*device_, 320, 180, {0, 0, 0, 0});
    item.render(&context, commands, pass);
    return testing::readBack(buffer, pass.colorAttachments[0].texture);
  }

  testing::ScopedItemDefaults defaults_;
  std::shared_ptr<platform::gpu::Device> device_;
};

// The new words are drawn and switched in between the preparing of a frame
// and its drawing (as an operator's change, made on another thread than the
// renderer's, may be): that frame shows the old text or the new one, whole,
// never none.
TEST_F(TextItem, AFrameShowsTheOldOrTheNewTextWhole) {
  auto item = makeItem({{0, 0}, {320, 180}});
  show(*item, "IIII");
  item->prepareForTime(0);
  const auto oldText = drawn(*item);
  ASSERT_FALSE(isBlank(oldText));

  item->prepareForTime(0.04);
  show(*item, "WWWW");
  const auto switching = drawn(*item);
  item->prepareForTime(0.08);
  const auto newText = drawn(*item);
  ASSERT_NE(newText.pixels, oldText.pixels);
  ASSERT_FALSE(isBlank(newText));
  EXPECT_TRUE(switching.pixels == oldText.pixels || switching.pixels == newText.pixels)
      << (isBlank(switching) ? "a frame without text" : "a frame of half of each");
}

TEST_F(TextItem, ShowsTheNewLayoutOnlyOnceEveryTextureIsDrawn) {
  auto item = makeItem();
  show(*item, "old words");
  EXPECT_EQ(shownStrings(item->subItems()), (std::set<std::string>{"old ", "words"}));
  for (const auto& sub : item->subItems()) EXPECT_FALSE(sub->isHidden());

  // Without a device the new textures cannot be drawn: the old layout stays on.
  item->renderer().setDevice(nullptr);
  item->setText("pending text");
  EXPECT_EQ(shownStrings(item->subItems()), (std::set<std::string>{"old ", "words"}));
  EXPECT_EQ(shownStrings(item->tempSubItems()), (std::set<std::string>{"pending ", "text"}));
  // A newer layout replaces the pending one.
  item->setText("newest");
  EXPECT_EQ(shownStrings(item->tempSubItems()), (std::set<std::string>{"newest"}));
  EXPECT_EQ(shownStrings(item->subItems()), (std::set<std::string>{"old ", "words"}));

  item->renderer().setDevice(device_);
  for (const auto& sub : item->tempSubItems()) sub->renderer().setDevice(device_);
  item->updateTexture();
  ASSERT_TRUE(waitForCondition([&] { return item->tempSubItems().empty(); }, "the switch"));
  EXPECT_EQ(shownStrings(item->subItems()), (std::set<std::string>{"newest"}));
  EXPECT_TRUE(item->isReadyForPlayback());
}

// Each clip's text is laid out ahead for that clip, beside the text on air, which stays; set by its clip with
// the same style and box it shows at once, from the words drawn ahead. Two clips of the same text each have
// their own, and a clip coming back to the text on air has it laid out too, as a clip between replaces it.
// After a change of style it is laid out anew.
TEST_F(TextItem, AClipsTextLaidOutAheadShowsAtOnceInTheStyleItWasLaidOutIn) {
  auto item = makeItem();
  show(*item, "on air");
  item->prepareTextForClip("A", "next clip");
  item->prepareTextForClip("B", "on air");
  item->prepareTextForClip("C", "next clip");
  EXPECT_EQ(shownStrings(item->subItems()), (std::set<std::string>{"on ", "air"}));
  EXPECT_FALSE(item->layoutPending()) << "laying out ahead touched the text on air";
  ASSERT_TRUE(waitForCondition([&] {
    return item->isTextReadyForClip("A") && item->isTextReadyForClip("B") && item->isTextReadyForClip("C");
  }, "the words drawn ahead"));
  for (const auto& [clip, text, words] : {std::tuple{"A", "next clip", std::set<std::string>{"next ", "clip"}},
                                          std::tuple{"B", "on air", std::set<std::string>{"on ", "air"}},
                                          std::tuple{"C", "next clip", std::set<std::string>{"next ", "clip"}}}) {
    item->setTextForClip(clip, text);
    EXPECT_FALSE(item->layoutPending()) << clip << ": the words drawn ahead were not taken";
    EXPECT_EQ(shownStrings(item->subItems()), words) << clip;
  }

  auto reference = makeItem();
  reference->setFontSize(item->fontSize() + 20);
  show(*reference, "larger");
  item->prepareTextForClip("D", "larger");
  ASSERT_TRUE(waitForCondition([&] { return item->isTextReadyForClip("D"); }, "the words drawn ahead"));
  item->setFontSize(item->fontSize() + 20);
  show(*item, "larger");
  ASSERT_EQ(item->subItems().size(), 1u);
  EXPECT_EQ(item->subItems()[0]->frame(), reference->subItems()[0]->frame()) << "laid out in the style before";
}

// No device: no word is drawn, the test reports them drawn itself.
class TextItemReadiness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }
  void SetUp() override { item_->setTextFontName(testing::kTestFont); }

  static void reportDrawn(const std::vector<std::shared_ptr<CVNTextSubItem>>& words) {
    for (const auto& word : words) word->setIsReadyForPlayback(true);
  }

  testing::ScopedItemDefaults defaults_;
  std::shared_ptr<BuildWatchingTextItem> item_ =
      CVNCGItem::createWithFrame<BuildWatchingTextItem>({{0, 0}, {800, 300}});
};

TEST_F(TextItemReadiness, WordsReportWhileTheirLayoutIsBuiltAndTheBuildsEndSwitches) {
  std::thread drawing;
  std::atomic<bool> reported{false};
  bool reportsEnded = false;
  bool pendingAfterReports = false;
  item_->duringBuild = [&] {
    drawing = std::thread([&reported, words = item_->tempSubItems()] {
      reportDrawn(words);
      reported = true;
    });
    reportsEnded = waitForCondition([&] { return reported.load(); }, "the reports during the build");
    // Every word is ready, yet the layout is not complete until the build ends.
    pendingAfterReports = item_->layoutPending();
  };
  item_->setText("three new words");
  drawing.join();
  EXPECT_TRUE(reportsEnded);
  EXPECT_TRUE(pendingAfterReports);
  EXPECT_FALSE(item_->layoutPending());
  EXPECT_EQ(shownStrings(item_->subItems()), (std::set<std::string>{"three ", "new ", "words"}));
  EXPECT_TRUE(item_->isReadyForPlayback());
}

TEST_F(TextItemReadiness, AShownItemStaysReadyWhileItsNextLayoutIsDrawn) {
  item_->setText("old words");
  reportDrawn(item_->tempSubItems());
  ASSERT_EQ(shownStrings(item_->subItems()), (std::set<std::string>{"old ", "words"}));

  item_->setText("three new words");
  const auto words = item_->tempSubItems();
  ASSERT_EQ(words.size(), 3u);
  reportDrawn({words[0], words[1]});
  EXPECT_TRUE(item_->isReadyForPlayback());
  EXPECT_EQ(shownStrings(item_->subItems()), (std::set<std::string>{"old ", "words"}));
  reportDrawn({words[2]});
  EXPECT_EQ(shownStrings(item_->subItems()), (std::set<std::string>{"three ", "new ", "words"}));
  EXPECT_TRUE(item_->isReadyForPlayback());
}

TEST_F(TextItem, AWordTooWideForATextureStillLetsTheLayoutSwitch) {
  auto item = makeItem();
  item->setFontSize(1000);
  show(*item, std::string(60, 'W'));  // some 50,000 points: no surface that wide
  ASSERT_EQ(item->subItems().size(), 1u);
  EXPECT_FALSE(item->subItems()[0]->shouldRender());
}

TEST_F(TextItem, TabsEqualStringsAndEmptyText) {
  auto item = makeItem();
  show(*item, "a\tb");
  EXPECT_EQ(item->text(), "a    b");
  const auto shown = item->subItems();
  item->setAttributedString(item->attributedString());
  EXPECT_TRUE(item->tempSubItems().empty());
  EXPECT_EQ(item->subItems(), shown);

  // Empty text: ready at once, no lines, nothing to size.
  item->renderer().setDevice(nullptr);
  item->setText("");
  EXPECT_TRUE(item->isReadyForPlayback());
  EXPECT_TRUE(item->subItems().empty());
  EXPECT_TRUE(item->lines().empty());
  EXPECT_EQ(item->naturalSize(), (foundation::Size{0, 0}));
}

TEST_F(TextItem, TopAlignedLinesStackDownFromTheTop) {
  auto item = makeItem({{0, 0}, {800, 600}});
  item->setVAlign(0);
  show(*item, "one\ntwo\r\nthree");
  const auto lines = item->lines();
  ASSERT_EQ(lines.size(), 3u);
  double top = 600;
  for (const CVNCGTextLine& line : lines) {
    top -= line.height();
    for (const auto& sub : line.items()) EXPECT_DOUBLE_EQ(sub->textComponent()->origin().y, top);
  }
  // Right alignment moves the drawn textures, it does not lay out again.
  const auto shown = item->subItems();
  item->setHAlign(1);
  EXPECT_EQ(item->subItems(), shown);
  const auto& last = lines[2].items().back()->textComponent();
  EXPECT_DOUBLE_EQ(last->origin().x + last->stringWidth(), 800);
}

TEST_F(TextItem, ShrinkFitsTheFrameWithoutChangingTheFontSize) {
  auto item = makeItem({{0, 0}, {200, 100}});
  item->setShrink(true);
  show(*item, "A line far too wide");
  EXPECT_EQ(item->fontSize(), 50u);
  double right = 0;
  for (const auto& sub : item->subItems()) {
    EXPECT_LT(sub->textComponent()->attributedString().attributesAtIndex(0).fontSize, 50);
    right = std::max(right, sub->textComponent()->origin().x + sub->textComponent()->stringWidth());
  }
  EXPECT_LT(right, 200);
  item->setAutoresizeTextBox(true);
  EXPECT_FALSE(item->shrink());
}

}  // namespace
}  // namespace graphics::items
