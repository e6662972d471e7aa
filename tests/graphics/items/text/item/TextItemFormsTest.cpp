// The text item's project-file element and REST keys, with the bounds that
// keep a bad size or an oversized text out.
#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

class TextItemForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::useTestFonts();
    CVNCGTextItem::registerItemClasses();
  }
  std::shared_ptr<CVNCGTextItem> read(const std::string& xml) {
    document_.load_string(xml.c_str());
    auto made = CVNCGItemFactory::itemFromXMLElement(document_.first_child(), nullptr);
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::dynamic_pointer_cast<CVNCGTextItem>(made.value()) : nullptr;
  }

  testing::ScopedItemDefaults defaults_;
  pugi::xml_document document_;
};

TEST_F(TextItemForms, ElementRoundTripsEveryTextSetting) {
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{10, 20}, {400, 120}});
  item->setTextFontName(testing::kTestFont);
  item->setFontSize(42);
  item->setFillColor(foundation::Color::calibratedRGB(1, 0, 0, 1));
  item->setStrokeWidth(5);
  item->setHAlign(2);
  item->setVAlign(1);
  item->setText("Tab\there & <there>");
  item->setShrink(true);
  pugi::xml_document out;
  item->XMLElement(out);
  const pugi::xml_node element = out.first_child();
  EXPECT_STREQ(element.name(), "textField");
  EXPECT_STREQ(element.child("hTextAlign").text().get(), "center");
  EXPECT_STREQ(element.child("vTextAlign").text().get(), "middle");
  EXPECT_STREQ(element.child("fontSize").text().get(), "42");
  EXPECT_STREQ(element.child("text").attribute("xml:space").value(), "preserve");

  std::ostringstream written;
  out.save(written);
  auto back = read(written.str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text(), "Tab    here & <there>");
  EXPECT_EQ(back->fontName(), testing::kTestFont);
  EXPECT_EQ(back->fontSize(), 42u);
  EXPECT_EQ(back->fillColor().red(), 1);
  EXPECT_EQ(back->strokeWidth(), 5);
  EXPECT_EQ(back->hAlign(), 2);
  EXPECT_EQ(back->vAlign(), 1);
  EXPECT_TRUE(back->shrink());
  EXPECT_FALSE(back->autoresizeTextBox());
}

TEST_F(TextItemForms, MissingElementsAndOversizedFonts) {
  auto bare = read("<textField><text>Hi</text></textField>");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->fontSize(), 0u);  // lays out nothing visible
  EXPECT_EQ(bare->strokeColor().alpha(), 0);
  EXPECT_EQ(bare->fillColor(), foundation::Color::calibratedRGB(0, 0, 0, 0));
  auto huge = read("<textField><fontSize>50000</fontSize><text>Hi</text></textField>");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->fontSize(), 1000u);
}

TEST_F(TextItemForms, RESTRefusesBadSizesAndOversizedTextAppliesNothing) {
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{0, 0}, {400, 120}});
  item->setFontSize(50);
  struct Case {
    platform::Value value;
    const char* message;
  };
  for (const Case& c : {Case{platform::Value(std::int64_t{-5}), "Wrong value for TextItem 'font size' property"},
                        Case{platform::Value(0.5), "Wrong value for TextItem 'font size' property"},
                        Case{platform::Value(std::int64_t{1001}), "Wrong value for TextItem 'font size' property"},
                        Case{platform::Value(NAN), "Wrong value for TextItem 'font size' property"},
                        Case{platform::Value(std::string("big")),
                             "Wrong type for TextItem 'font size' property. Expected type 'number'"}}) {
    const platform::Dictionary values{{"fontSize", c.value}};
    std::string message;
    EXPECT_FALSE(item->canApplyValuesFromRESTDictionary(values, &message)) << c.value.describe();
    EXPECT_EQ(message, c.message);
    item->applyValuesFromRESTDictionary(values);
    EXPECT_EQ(item->fontSize(), 50u) << c.value.describe();
  }
  std::string message;
  const platform::Dictionary good{{"fontSize", platform::Value(std::int64_t{72})}, {"text", platform::Value("Hi")}};
  EXPECT_TRUE(item->canApplyValuesFromRESTDictionary(good, &message)) << message;
  item->applyValuesFromRESTDictionary(good);
  EXPECT_EQ(item->fontSize(), 72u);
  EXPECT_EQ(item->text(), "Hi");

  const platform::Dictionary tooLong{{"text", platform::Value(std::string(kMaxRESTTextBytes + 1, 'x'))}};
  EXPECT_FALSE(item->canApplyValuesFromRESTDictionary(tooLong, &message));
  item->applyValuesFromRESTDictionary(tooLong);
  EXPECT_EQ(item->text(), "Hi");
  EXPECT_EQ(item->dictionaryRepresentation().at("text"), platform::Value("Hi"));
}

}  // namespace
}  // namespace graphics::items
