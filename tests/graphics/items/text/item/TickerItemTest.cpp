// The ticker: speed and XML bounds, one line, each component crossing the
// frame edge to edge, the pass wrapping, the 0.2 s look-ahead, and a long
// text keeping only a handful of sub items.
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

class TickerItem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::useTestFonts();
    CVNCGTextItem::registerItemClasses();
  }
  std::shared_ptr<CVNCGTickerItem> ticker(const std::string& text, double width = 1000) {
    auto item = CVNCGItem::createWithFrame<CVNCGTickerItem>({{0, 0}, {width, 80}});
    item->setTextFontName(testing::kTestFont);
    item->setSpeed(250);
    item->setText(text);
    return item;
  }
  std::shared_ptr<CVNCGTickerItem> read(const std::string& xml) {
    pugi::xml_document document;
    document.load_string(xml.c_str());
    auto made = CVNCGItemFactory::itemFromXMLElement(document.first_child(), nullptr);
    return made.ok() ? std::dynamic_pointer_cast<CVNCGTickerItem>(made.value()) : nullptr;
  }

  testing::ScopedItemDefaults defaults_;
};

TEST_F(TickerItem, SettingsAndTheirBounds) {
  auto item = ticker("one\ntwo");
  EXPECT_EQ(item->text(), "one    two");
  item->setSpeed(0);
  EXPECT_EQ(item->speed(), 1u);
  item->setSeparator("");
  EXPECT_EQ(item->separator(), " ");
  EXPECT_EQ(read("<ticker><speed>3</speed></ticker>")->speed(), 5u);
  EXPECT_EQ(read("<ticker></ticker>")->speed(), 5u);

  item->setSpeed(120);
  item->setDirection(1);
  item->setPlayContentOnlyOnce(true);
  pugi::xml_document out;
  item->XMLElement(out);
  EXPECT_STREQ(out.first_child().name(), "ticker");
  EXPECT_STREQ(out.first_child().child("tickerDirection").text().get(), "Left to Right");
  std::ostringstream written;
  out.save(written);
  auto back = read(written.str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->speed(), 120u);
  EXPECT_EQ(back->direction(), 1);
  EXPECT_TRUE(back->playContentOnlyOnce());
  EXPECT_EQ(back->text(), "one    two");
}

TEST_F(TickerItem, AComponentCrossesFromEdgeToEdge) {
  auto item = ticker("Tj");
  const auto components = item->textComponents();
  ASSERT_EQ(components.size(), 1u);
  const auto& component = components[0];
  const auto animation = component->animations().at("position");
  const double w = component->textureFrame().size.width;
  const double dx = component->textOffset().x;
  // Enters with its texture just beyond the right edge, leaves just beyond the left.
  EXPECT_DOUBLE_EQ(std::get<CVNPosition>(animation->valueAtTime(0)).x(), 1000 + dx);
  EXPECT_DOUBLE_EQ(std::get<CVNPosition>(animation->valueAtTime(animation->duration())).x(), -w);
  EXPECT_NEAR(component->duration(), (1000 + dx + w) / 250, 1e-9);
  EXPECT_DOUBLE_EQ(item->tickerDuration(), (item->tickerTextWidth() + 1000) / 250);
}

TEST_F(TickerItem, WindowLooksAheadAndWrapsEachPass) {
  auto item = ticker("alpha beta gamma delta", 400);
  const auto components = item->textComponents();
  ASSERT_EQ(components.size(), 4u);
  // Just before the second word is due: it already has a sub item, not drawn yet.
  const double due = components[1]->beginTime();
  item->prepareForTime(due - 0.1);
  ASSERT_EQ(item->shownRange(), (CVNTextRange{0, 2}));
  const auto shown = item->tickerSubItems();
  EXPECT_TRUE(shown[0]->shouldRender());
  EXPECT_FALSE(shown[1]->shouldRender());
  item->prepareForTime(due + 0.01);
  EXPECT_TRUE(item->tickerSubItems()[1]->shouldRender());

  // A pass later the same window shows again; played once, nothing does.
  const double pass = item->tickerDuration();
  item->prepareForTime(pass + due - 0.1);
  EXPECT_EQ(item->shownRange(), (CVNTextRange{0, 2}));
  item->setPlayContentOnlyOnce(true);
  item->prepareForTime(pass + due - 0.1);
  EXPECT_EQ(item->shownRange(), (CVNTextRange{0, 0}));
  EXPECT_TRUE(item->tickerSubItems().empty());
}

TEST_F(TickerItem, ALongTextKeepsTheSubItemPoolSmall) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "w" + std::to_string(i % 97) + " ";
  auto item = ticker(text, 1920);
  ASSERT_EQ(item->textComponents().size(), 10000u);
  std::size_t most = 0;
  for (int frame = 0; frame < 60 * 25; ++frame) {
    item->prepareForTime(frame / 25.0);
    most = std::max(most, item->tickerSubItems().size() + item->reusableSubItemCount());
  }
  EXPECT_GT(item->shownRange().location, 0);
  // A 1920-point frame holds some 25 words of this size; the pool stays near that.
  EXPECT_LT(most, 60u);
}

TEST_F(TickerItem, EmptyTextShowsNothing) {
  auto item = ticker("");
  item->prepareForTime(1);
  EXPECT_EQ(item->shownRange(), (CVNTextRange{0, 0}));
  EXPECT_TRUE(item->tickerSubItems().empty());
}

}  // namespace
}  // namespace graphics::items
