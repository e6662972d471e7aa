// The text item's project-file element and REST keys, with the bounds that
// keep a bad size or an oversized text out.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

// Takes text items through their two outside forms, XML and REST dictionaries, and checks what
// survives, what is limited and what is refused. The XML tests write an item with XMLElement or
// start from literal markup, then parse it through the item factory with read, which needs the
// item classes registered first. The REST tests ask canApplyValuesFromRESTDictionary for a verdict
// and message, then apply the same values and look at the item. The defaults and the parsed
// document live in the fixture and are made new for each test.
class TextItemForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::useTestFonts();
    CVNCGTextItem::registerItemClasses();
  }
  std::shared_ptr<CVNCGTextItem> read(const std::string& xml) {
    // Loading replaces the tree of the previous read, so nodes from an earlier call must not be
    // kept.
    document_.load_string(xml.c_str());
    auto made = CVNCGItemFactory::itemFromXMLElement(document_.first_child(), nullptr);
    EXPECT_TRUE(made.ok());
    // Null stands for a failed factory call or an item of another class, so callers assert on the
    // result before using it.
    return made.ok() ? std::dynamic_pointer_cast<CVNCGTextItem>(made.value()) : nullptr;
  }

  testing::ScopedItemDefaults defaults_;
  pugi::xml_document document_;
};

// A subclass's keys reach the base's log line with the rest: the line shows
// what the client sent, not what was left once the text item took its own.
TEST_F(TextItemForms, TheRESTLogLineShowsTheWholeDictionary) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  testing::ClockPastRealTime time;
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{0, 0}, {400, 120}});
  item->setDisplayName("Title");
  item->applyValuesFromRESTDictionary({{"text", platform::Value("Storm warning")}, {"hidden", platform::Value(0)}});
  EXPECT_EQ(item->text(), "Storm warning");
  // The keys are in alphabetical order, a string with a space is quoted, and the project name is
  // empty because the item was made outside a project. The count of one also catches the line
  // being logged twice.
  EXPECT_EQ(log.linesWith("Item 'Title' in project '' - Apply values from REST dictionary: "
                          "{hidden = 0; text = \"Storm warning\"}"),
            1u);
}

TEST_F(TextItemForms, ElementRoundTripsEveryTextSetting) {
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{10, 20}, {400, 120}});
  item->setTextFontName(testing::kTestFont);
  item->setFontSize(42);
  item->setFillColor(foundation::Color::calibratedRGB(1, 0, 0, 1));
  item->setStrokeWidth(5);
  item->setHAlign(2);
  item->setVAlign(1);
  // The tab comes back as four spaces, and the ampersand and angle brackets must survive being
  // escaped and parsed.
  item->setText("Tab\there & <there>");
  item->setShrink(true);
  pugi::xml_document out;
  item->XMLElement(out);
  const pugi::xml_node element = out.first_child();
  EXPECT_STREQ(element.name(), "textField");
  // The codes do not run from left to right: 0 is left, 1 is right and 2 is center.
  EXPECT_STREQ(element.child("hTextAlign").text().get(), "center");
  EXPECT_STREQ(element.child("vTextAlign").text().get(), "middle");
  EXPECT_STREQ(element.child("fontSize").text().get(), "42");
  EXPECT_STREQ(element.child("text").attribute("xml:space").value(), "preserve");

  // The text children follow the base ones in this order.
  std::vector<std::string> names;
  // Starting at fontName skips the base children; running to the last sibling makes any child
  // added after it fail the comparison.
  for (pugi::xml_node child = element.child("fontName"); child; child = child.next_sibling()) names.push_back(child.name());
  EXPECT_EQ(names, (std::vector<std::string>{"fontName", "fontSize", "fillColor", "strokeColor", "strokeWidth",
                                             "hTextAlign", "vTextAlign", "text", "shrink", "autoresizeTextBox"}));
  // Colour components run from 0 to 1 in memory and to 255 in the file, so red 1 is written as
  // 255.
  EXPECT_STREQ(element.child("fillColor").attribute("red").value(), "255");

  // Going through a string rather than handing over the node puts the escaping and the whitespace
  // to the test as well.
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
  // The text as read stays the default whatever replaces it; one never read has none.
  back->setText("Later");
  EXPECT_EQ(back->defaultText(), "Tab    here & <there>");
  EXPECT_EQ(item->defaultText(), "");
}

TEST_F(TextItemForms, RichTextTravelsAsRTF) {
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{0, 0}, {400, 120}});
  CVNAttributedString rich = CVNAttributedString::fromUTF8("Red ", testing::testAttributes(30));
  // The second run differs in size and colour, so falling back to one style for the whole text
  // would show.
  CVNTextAttributes blue = testing::testAttributes(60);
  blue.fillColor = foundation::Color::calibratedRGB(0, 0, 1, 1);
  rich.append(CVNAttributedString::fromUTF8("blue", blue));
  item->setAttributedString(rich);
  item->setRichText(true);
  pugi::xml_document out;
  item->XMLElement(out);
  ASSERT_TRUE(out.first_child().child("richText"));
  std::ostringstream written;
  out.save(written);
  auto back = read(written.str());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->richText());
  EXPECT_EQ(back->text(), "Red blue");
  // "Red " takes indices 0 to 3, so index 5 lies inside "blue".
  EXPECT_EQ(back->attributedString().attributesAtIndex(5).fontSize, 60);
  EXPECT_EQ(back->attributedString().attributesAtIndex(5).fillColor.blue(), 1);
}

TEST_F(TextItemForms, MissingElementsAndOversizedFonts) {
  auto bare = read("<textField><text>Hi</text></textField>");
  ASSERT_TRUE(bare);
  // A missing element reads as zero or transparent, not as the value a newly created item starts
  // with.
  EXPECT_EQ(bare->fontSize(), 0u);  // lays out nothing visible
  EXPECT_EQ(bare->strokeColor().alpha(), 0);
  EXPECT_EQ(bare->fillColor(), foundation::Color::calibratedRGB(0, 0, 0, 0));
  auto huge = read("<textField><fontSize>50000</fontSize><text>Hi</text></textField>");
  ASSERT_TRUE(huge);
  // The file's size is lowered to the limit of 1000, while REST refuses 1001 outright.
  EXPECT_EQ(huge->fontSize(), 1000u);
}

// A project file's text is held to what REST accepts, cut where a character
// starts; rich text far past it is not read and the plain text stands in.
TEST_F(TextItemForms, AnOversizedTextFromTheFileIsCutAtACharacterAndHugeRichTextIsNotRead) {
  std::string accented;
  while (accented.size() < kMaxRESTTextBytes + 10) accented += "\xC3\xA9";  // é, two bytes each
  // The leading one-byte "a" puts every two-byte character at an odd offset, so the even limit
  // falls inside one. With a limit of 10, "a" and four characters make 9 bytes and a fifth would
  // need 11, hence the limit less one.
  auto cut = read("<textField><fontSize>20</fontSize><text>a" + accented + "</text></textField>");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text().size(), kMaxRESTTextBytes - 1);
  EXPECT_EQ(cut->text().substr(0, 3), "a\xC3\xA9");

  // The RTF is well formed, which leaves its length as the reason for not reading it.
  const std::string rtf = "{\\rtf1 " + std::string(4 * kMaxRESTTextBytes, 'x') + "}";
  auto rich = read("<textField><fontSize>20</fontSize><text>Plain</text><richText>" + rtf + "</richText></textField>");
  ASSERT_TRUE(rich);
  EXPECT_FALSE(rich->richText());
  EXPECT_EQ(rich->text(), "Plain");
}

TEST_F(TextItemForms, RESTRefusesBadSizesAndOversizedTextAppliesNothing) {
  auto item = CVNCGItem::createWithFrame<CVNCGTextItem>({{0, 0}, {400, 120}});
  item->setFontSize(50);
  struct Case {
    platform::Value value;
    const char* message;
  };
  // The cases lie on both sides of the range, with 1001 just past the top. NaN compares false with
  // every bound, so a check that merely looks for values below or above the range would let it
  // through. The string fails on its type and gets the other message.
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
    // Applying goes ahead despite the refusal, since the item must keep its 50 even when a caller
    // skips the check.
    item->applyValuesFromRESTDictionary(values);
    EXPECT_EQ(item->fontSize(), 50u) << c.value.describe();
  }
  std::string message;
  const platform::Dictionary good{{"fontSize", platform::Value(std::int64_t{72})}, {"text", platform::Value("Hi")}};
  EXPECT_TRUE(item->canApplyValuesFromRESTDictionary(good, &message)) << message;
  item->applyValuesFromRESTDictionary(good);
  EXPECT_EQ(item->fontSize(), 72u);
  EXPECT_EQ(item->text(), "Hi");

  // One byte over the limit refuses the text whole; it is not cut as a file's text is.
  const platform::Dictionary tooLong{{"text", platform::Value(std::string(kMaxRESTTextBytes + 1, 'x'))}};
  EXPECT_FALSE(item->canApplyValuesFromRESTDictionary(tooLong, &message));
  item->applyValuesFromRESTDictionary(tooLong);
  EXPECT_EQ(item->text(), "Hi");
  EXPECT_EQ(item->dictionaryRepresentation().at("text"), platform::Value("Hi"));

  // The tags become styling and do not count as text.
  item->applyValuesFromRESTDictionary({{"htmlText", platform::Value("<b>Bold</b> news")}});
  EXPECT_EQ(item->text(), "Bold news");
  std::string deep;
  // Seventy nested tags are too deep to be read, so the earlier text stays rather than becoming
  // "lost" or empty.
  for (int i = 0; i < 70; ++i) deep += "<i>";
  item->applyValuesFromRESTDictionary({{"htmlText", platform::Value(deep + "lost")}});
  EXPECT_EQ(item->text(), "Bold news");
}

}  // namespace
}  // namespace graphics::items
