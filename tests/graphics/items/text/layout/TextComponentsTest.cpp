/*
 * Checks how a string is cut into components (words, clocks and smiles), where these are placed,
 * and how they are timed and drawn. Most tests go through one helper that cuts a string in the
 * test font, then look at the pieces' strings, origins and widths. Positions are checked against
 * the widths of the neighbouring pieces and not against fixed numbers. Two tests go further down
 * the path: one wraps components in sub-items and follows the calls that reach a smile's item, the
 * other draws a component and inspects its pixels. The last test covers the conversion of
 * alignment words.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/layout/CVNCGTextItemUtil.h"
#include "graphics/items/text/layout/CVNClockComponent.h"
#include "graphics/items/text/layout/CVNTextSubItem.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

using testing::testString;
using Components = CVNCGTextItemUtil::Components;

class TextComponents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }

  // The 7 is the baseline offset handed to each component. The total width is written through the
  // pointer, which may be null when a test has no use for it.
  static Components cut(const std::string& text, const CVNSmilesDict& smiles = {}, double* total = nullptr) {
    return CVNCGTextItemUtil::textComponentsFromAttributedString(testString(text), total, 7, smiles);
  }
  static std::vector<std::string> strings(const Components& components) {
    std::vector<std::string> out;
    for (const auto& component : components) out.push_back(component->string());
    return out;
  }
};

// Blanks belong to the word before them, so each origin is the sum of the widths to its left and
// the total has no gaps to add.
TEST_F(TextComponents, WordsLieSideBySideWithTheBlanksThatFollowThem) {
  double total = -1;
  const Components components = cut("Hello brave world", {}, &total);
  ASSERT_EQ(strings(components), (std::vector<std::string>{"Hello ", "brave ", "world"}));
  const double w1 = components[0]->stringWidth();
  const double w2 = components[1]->stringWidth();
  EXPECT_GT(w1, 0);
  EXPECT_GT(w2, 0);
  EXPECT_DOUBLE_EQ(components[0]->origin().x, 0);
  EXPECT_DOUBLE_EQ(components[1]->origin().x, w1);
  EXPECT_DOUBLE_EQ(components[2]->origin().x, w1 + w2);
  EXPECT_DOUBLE_EQ(total, w1 + w2 + components[2]->stringWidth());
  for (const auto& component : components) EXPECT_DOUBLE_EQ(component->baseLineOffset(), 7);
  // The stroke grows the texture beyond the glyphs: 2 + 3 across, 5 + 3 up and down.
  const foundation::Rect ink = components[2]->line()->imageBounds();
  const foundation::Rect texture = components[2]->lineImageBoundsWithStroke();
  EXPECT_DOUBLE_EQ(texture.size.width, ink.size.width + 10);
  EXPECT_DOUBLE_EQ(texture.size.height, ink.size.height + 16);
}

// A token ends the piece before it, and the blank after a token opens the next piece, as in " and
// ", because there is no word for it to follow.
TEST_F(TextComponents, TokensBecomeClocksBetweenWordPieces) {
  const Components components = cut("Now <#Time#> and <!DC:HH:mm!> end");
  ASSERT_EQ(components.size(), 5u);
  EXPECT_EQ(components[0]->string(), "Now ");
  EXPECT_NE(dynamic_cast<CVNClockComponent*>(components[1].get()), nullptr);
  EXPECT_EQ(components[2]->string(), " and ");
  EXPECT_NE(dynamic_cast<CVNClockComponent*>(components[3].get()), nullptr);
  EXPECT_EQ(components[4]->string(), " end");
  // Clocks take up width like words do: each component starts exactly where the one before it
  // ends.
  for (std::size_t i = 1; i < components.size(); ++i) {
    EXPECT_DOUBLE_EQ(components[i]->origin().x, components[i - 1]->origin().x + components[i - 1]->stringWidth());
  }
  EXPECT_EQ(CVNClockComponent::datePatternForToken(icu::UnicodeString(u"<!DC:HH:mm!>")), "HH:mm");
  // A token with nothing between its prefix and its end gives an empty pattern, not an error.
  EXPECT_EQ(CVNClockComponent::datePatternForToken(icu::UnicodeString(u"<!DC:!>")), "");
}

// Blanks alone make one piece, leading blanks stay with the first word, and a comma stays with the
// word before it. The emoji, four bytes in UTF-8 and two units in UTF-16, must not be split; it
// shares a piece with the word before it.
TEST_F(TextComponents, PiecesKeepEveryCharacterWhole) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  for (const Case& c : {Case{"   ", {"   "}}, Case{"  lead", {"  lead"}}, Case{"a, b", {"a, ", "b"}},
                        Case{"go \xF0\x9F\x98\x80 now", {"go \xF0\x9F\x98\x80 ", "now"}}}) {
    const Components components = cut(c.text);
    EXPECT_EQ(strings(components), c.pieces) << c.text;
  }
  // An empty string gives no components, not one empty component.
  EXPECT_TRUE(cut("").empty());
}

TEST_F(TextComponents, RightToLeftLocalePlacesTheFirstComponentRightmost) {
  // The default locale belongs to the whole process. It is put back before the first assertion,
  // since a failing ASSERT returns at once and would leave later tests running right to left.
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("ar"), status);
  double total = 0;
  const Components components = cut("Hello brave world", {}, &total);
  icu::Locale::setDefault(saved, status);
  ASSERT_EQ(components.size(), 3u);
  // The order of the components stays that of the text; only the origins are mirrored. The first
  // one's right edge is at the total width and the last one starts at 0.
  EXPECT_DOUBLE_EQ(components[0]->origin().x + components[0]->stringWidth(), total);
  EXPECT_DOUBLE_EQ(components[2]->origin().x, 0);
}

TEST_F(TextComponents, SmilesTakeTheirItemsShape) {
  testing::ScopedItemDefaults defaults;
  auto empty = CVNCGItem::create();
  // With no width its aspect is 0, so the smile takes no room and the "b" after it starts at the
  // same x.
  empty->setNaturalSize({0, 40});
  auto square = CVNCGItem::create();
  square->setNaturalSize({80, 80});
  const CVNSmilesDict smiles{{":(", empty}, {":)", square}};
  const Components components = cut("a:(b:)", smiles);
  // Smiles are found inside words too, without blanks around them, and each keeps its key as its
  // string.
  ASSERT_EQ(strings(components), (std::vector<std::string>{"a", ":(", "b", ":)"}));
  EXPECT_EQ(components[1]->linkedItem(), empty);
  EXPECT_DOUBLE_EQ(components[1]->stringWidth(), 0);
  EXPECT_DOUBLE_EQ(components[2]->origin().x, components[1]->origin().x);
  // Not aligned on the baseline: as high as the line, as wide as its aspect says.
  const auto line = CVNTextLineLayout::create(testString(":)"));
  const double height = line->ascent() + line->descent();
  // The square item has an aspect of 1, so its width equals the line's height. Its texture gets no
  // margin, unlike a word's, which grows to hold the stroke.
  EXPECT_DOUBLE_EQ(components[3]->lineBounds().size.height, height);
  EXPECT_DOUBLE_EQ(components[3]->stringWidth(), height);
  EXPECT_EQ(components[3]->lineImageBoundsWithStroke(), components[3]->lineBounds());
}

// A smile's item: the time it was last prepared for and how often its picture was asked for.
class SmileItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  // Notes the time before passing the call on, so the item still behaves as the base class does.
  void prepareForTime(double time) override {
    preparedFor = time;
    CVNCGItem::prepareForTime(time);
  }
  // Only counts the request and leaves the outputs alone, which is why the test can pass null for
  // them.
  void getTextureSamplerStateRenderPipelineState(std::shared_ptr<platform::gpu::Texture>*,
                                                 std::shared_ptr<platform::gpu::SamplerState>*,
                                                 std::shared_ptr<platform::gpu::RenderPipelineState>*,
                                                 const engine::CVNGraphicContext*) override {
    ++picturesAskedFor;
  }
  // Starts at a value the test does not prepare for, so a call that never arrived can be told
  // apart.
  double preparedFor = -1;
  int picturesAskedFor = 0;
};

TEST_F(TextComponents, ASmileIsDrawnWithItsItemsPicturePreparedForTheSubItemsTime) {
  testing::ScopedItemDefaults defaults;
  auto smile = CVNCGItem::create<SmileItem>();
  smile->setNaturalSize({80, 80});
  smile->renderer().setInvertRB(true);
  auto sub = CVNTextSubItem::createWithComponent(cut(":)", {{":)", smile}})[0]);
  // Set to the opposite of the smile's flag, so the answer below shows which of the two is used.
  sub->renderer().setInvertRB(false);
  sub->prepareForTime(2.5);
  sub->getTextureSamplerStateRenderPipelineState(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(smile->picturesAskedFor, 1);
  EXPECT_DOUBLE_EQ(smile->preparedFor, 2.5);
  EXPECT_TRUE(sub->shouldInvertRB());
  // The flag is looked up on the smile at each question: changing it after the sub-item was made
  // changes the answer.
  smile->renderer().setInvertRB(false);
  EXPECT_FALSE(sub->shouldInvertRB());
  // A word keeps its own picture and flag.
  auto word = CVNTextSubItem::createWithComponent(cut("a")[0]);
  word->renderer().setInvertRB(true);
  word->getTextureSamplerStateRenderPipelineState(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(word->shouldInvertRB());
  // Still the one request from before: drawing a word does not reach the smile.
  EXPECT_EQ(smile->picturesAskedFor, 1);
}

TEST_F(TextComponents, DrawingFillsTheTextureBoxWithStrokedGlyphs) {
  const Components components = cut("Tj");
  ASSERT_EQ(components.size(), 1u);
  // The surface is the texture frame rounded up to whole pixels, so the box fits with less than
  // one pixel to spare on each axis.
  const foundation::Rect frame = components[0]->textureFrame();
  testing::Surface surface(static_cast<int>(std::ceil(frame.size.width)),
                           static_cast<int>(std::ceil(frame.size.height)));
  components[0]->drawInContext(surface.context);
  EXPECT_FALSE(components[0]->isDirty());
  // Glyphs, stroke included, reach to within the 5 + 3 point margins, not beyond.
  const std::array<int, 4> box = surface.inkBox();
  // These are the blank columns and rows on the left, top, right and bottom. If nothing was drawn,
  // the box holds -1 and the lower bound fails.
  for (int edge : {box[0], box[1], surface.width() - 1 - box[2], surface.height() - 1 - box[3]}) {
    EXPECT_GE(edge, 3);
    EXPECT_LE(edge, 10);
  }
  // White fill inside, black stroke at the rim: both colours are there.
  bool white = false;
  bool black = false;
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) {
      // Compared with whole pixel values, so only fully opaque white or black counts, not the
      // blended edges.
      const std::uint32_t p = surface.pixel(x, y);
      white |= p == 0xFFFFFFFFu;
      black |= p == 0xFF000000u;
    }
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(black);
}

TEST_F(TextComponents, AnimationsSetTimingAndTheTimeComparison) {
  auto component = cut("x")[0];
  auto first = CVNKeyFrameAnimation::initWithKey("opacity", {0, 1}, {AnimationValue(0.0), AnimationValue(1.0)});
  first->setBeginTime(-1);
  first->setDuration(3);
  component->addKeyFrameAnimation(first);
  auto second = CVNKeyFrameAnimation::initWithKey("position", {0, 1}, {AnimationValue(0.0), AnimationValue(1.0)});
  second->setBeginTime(4);
  second->setDuration(2);
  component->addKeyFrameAnimation(second);
  // The earliest begin is kept at 0; the duration runs from the unclamped begin.
  EXPECT_DOUBLE_EQ(component->beginTime(), 0);
  // The first animation runs from -1 to 2 and the second from 4 to 6, so the duration is 6 - (-1)
  // = 7, although the begin is reported as 0.
  EXPECT_DOUBLE_EQ(component->duration(), 7);
  struct Case {
    double time, before, after;
    int expected;
  };
  // The result is 1 ahead of the begin, -1 past the end and 0 between them, both ends included.
  // The margins widen that span: with a before of 1 the time 7.5 still counts as inside, and with
  // an after of 1 so does -0.5.
  for (const Case& c : {Case{-0.5, 0, 0, 1}, Case{0, 0, 0, 0}, Case{7, 0, 0, 0}, Case{7.5, 0, 0, -1},
                        Case{7.5, 1, 0, 0}, Case{-0.5, 0, 1, 0}}) {
    EXPECT_EQ(component->compareWithTime(c.time, c.before, c.after), c.expected) << c.time;
  }
}

TEST(TextItemUtil, AlignmentWordsReadAndWrite) {
  using U = CVNCGTextItemUtil;
  EXPECT_EQ(U::verticalAlignmentFromString("middle"), CVNVerticalAlignment::Middle);
  EXPECT_EQ(U::verticalAlignmentFromString("bottom"), CVNVerticalAlignment::Bottom);
  // Unknown words and numbers fall back to a default instead of failing: top for the vertical
  // alignment, natural for the horizontal one.
  EXPECT_EQ(U::verticalAlignmentFromString("sideways"), CVNVerticalAlignment::Top);
  EXPECT_EQ(U::stringFromVerticalAlignment(7), "top");
  EXPECT_EQ(U::horizontalAlignmentFromString("center"), CVNHorizontalAlignment::Center);
  EXPECT_EQ(U::horizontalAlignmentFromString("justified"), CVNHorizontalAlignment::Natural);
  EXPECT_EQ(U::stringFromHorizontalAlignment(1), "right");
  EXPECT_EQ(U::stringFromHorizontalAlignment(3), "natural");
}

}  // namespace
}  // namespace graphics::items
