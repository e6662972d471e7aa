// TextAtlas: the drawn words packed into one texture, packed again when a word
// is drawn anew; words whose picture changes by itself stay out; a word tells
// while a drawing of it is on its way. (Here with the other tests that need
// the GPU, which the sanitized layout tests leave out.)
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNCGTextItemUtil.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/layout/TextAtlas.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

class TextAtlasTest : public testing::GpuItemTest {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }

  static CVNCGTextItemUtil::Components cut(const std::string& text) {
    return CVNCGTextItemUtil::textComponentsFromAttributedString(testing::testString(text, 30), nullptr, 7, {});
  }
  // Sub items showing the components of `text`, drawn.
  std::vector<std::shared_ptr<CVNTextSubItem>> drawnWords(const std::string& text) {
    std::vector<std::shared_ptr<CVNTextSubItem>> words;
    for (const auto& component : cut(text)) {
      words.push_back(CVNTextSubItem::createWithComponent(component));
      words.back()->renderer().setDevice(device_);
    }
    EXPECT_TRUE(waitUntilDrawn(words));
    return words;
  }
  static bool waitUntilDrawn(const std::vector<std::shared_ptr<CVNTextSubItem>>& words) {
    return testing_support::waitForCondition(
        [&] { return std::none_of(words.begin(), words.end(), [](const auto& word) { return word->isHidden(); }); },
        "the words' drawings");
  }
  static foundation::Size drawnSize(const CVNTextSubItem& word) {
    const auto drawing = word.renderer().coreGraphicContext()->lastDrawing();
    return drawing ? foundation::Size{double(drawing->width), double(drawing->height)} : foundation::Size{};
  }
};

TEST_F(TextAtlasTest, WordsShareOneTextureAndAWordDrawnAnewIsPackedAgain) {
  auto words = drawnWords("short longer middle <#Time#>");
  ASSERT_EQ(words.size(), 4u);
  TextAtlas atlas;
  atlas.update(words, *device_);
  std::shared_ptr<platform::gpu::Texture> shared;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto region = atlas.regionOf(*words[i]);
    ASSERT_TRUE(region) << i;
    EXPECT_EQ(region->region.size, drawnSize(*words[i])) << i;
    if (!shared) shared = region->texture;
    EXPECT_EQ(region->texture, shared) << i;
  }
  EXPECT_FALSE(atlas.regionOf(*words[3])) << "a clock redraws by itself";

  // The same sub items, the first drawn anew with a wider word.
  const foundation::Size before = drawnSize(*words[0]);
  words[0]->setTextComponent(cut("muchwiderword")[0]);
  ASSERT_TRUE(waitUntilDrawn(words));
  ASSERT_GT(drawnSize(*words[0]).width, before.width);
  atlas.update(words, *device_);
  const auto region = atlas.regionOf(*words[0]);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->region.size, drawnSize(*words[0]));
  EXPECT_NE(region->texture, shared);
}

// A word is drawing from the moment a drawing is asked for until that
// drawing is in and shown: a test waiting on it then sees the new picture.
TEST_F(TextAtlasTest, AWordIsDrawingUntilItsDrawingIsIn) {
  auto words = drawnWords("short");
  ASSERT_EQ(words.size(), 1u);
  CVNTextSubItem& word = *words[0];
  EXPECT_FALSE(word.isDrawing());
  const foundation::Size before = drawnSize(word);
  {
    // A drawing reports in under the word's lock: while it is held, none lands.
    const std::lock_guard hold(word.itemPropertyLock());
    word.setTextComponent(cut("muchwiderword")[0]);
    EXPECT_TRUE(word.isDrawing());
  }
  ASSERT_TRUE(testing_support::waitForCondition([&] { return !word.isDrawing(); }, "the word's drawing"));
  EXPECT_FALSE(word.isHidden());
  EXPECT_GT(drawnSize(word).width, before.width);
}

}  // namespace
}  // namespace graphics::items
