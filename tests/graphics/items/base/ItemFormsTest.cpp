// The item's forms: its element in the project file both ways, the
// dictionaries, REST values and commands.
#include <gtest/gtest.h>

#include <sstream>

#include <pugixml.hpp>

#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/common/RunLoopWait.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using foundation::Rect;
using platform::Dictionary;
using platform::Value;

// Takes an item through every form in which it leaves the program or comes back: project XML,
// dictionaries for display and JSON, REST values and commands, and the pasteboard. Most XML tests
// write an item to text and compare it exactly, or parse a text and read the fields, and some do
// both to show that nothing is lost on the way. REST input is first checked as a whole and then
// applied, while transition commands do their work on the main queue, so those tests have to keep
// the main loop running. The fixture's project supplies the current time and resolves IDs.
std::string printed(const pugi::xml_node& node) {
  std::ostringstream text;
  node.print(text, "", pugi::format_raw);
  return text.str();
}

// The first element of a document made from `xml`.
struct Parsed {
  // The element is only a handle into this document, so the Parsed object has to outlive every use
  // of it.
  pugi::xml_document document;
  // EXPECT is used because ASSERT returns from the function, which a constructor does not permit.
  explicit Parsed(const std::string& xml) { EXPECT_TRUE(document.load_string(xml.c_str())); }
  pugi::xml_node element() const { return document.first_child(); }
};

class ItemFormsTest : public ::testing::Test {
 protected:
  // Comes before the project so that it is destroyed after it.
  testing::ScopedItemDefaults defaults_;
  testing::ProjectWithItems project_;
};

// The exact text matters, number formats included: whole pixels for origin and size, six decimals
// for times, one for the baseline offset. The same text is expected from the item and from the
// copy read back.
constexpr const char* kBaseItemXML =
    "<item><expressions><expression itemPropertyName=\"minX\" function=\"$(OTHER.width) + 10\"/></expressions>"
    "<uniqueID>A1B2</uniqueID><displayName xml:space=\"preserve\">Lower &lt;third&gt; &amp; co</displayName>"
    "<origin x=\"10\" y=\"20\"/><size width=\"100\" height=\"50\"/>"
    "<beginTime>1.500000</beginTime><holdDuration>4.000000</holdDuration><stayForever>false</stayForever>"
    "<stopDelay>2.000000</stopDelay>"
    "<inAnimation type=\"none\" option=\"none\" duration=\"0.000000\" timingFunction=\"linear\"/>"
    "<outAnimation type=\"none\" option=\"none\" duration=\"0.000000\" timingFunction=\"linear\"/>"
    "<locked>true</locked><hidden>false</hidden><flipHorizontal>false</flipHorizontal>"
    "<flipVertical>true</flipVertical><keepAspectRatio>false</keepAspectRatio>"
    "<alignUsingBaseline>true</alignUsingBaseline><baselineOffset>2.5</baselineOffset></item>";

TEST_F(ItemFormsTest, ABaseItemWritesItsChildrenInOrderAndReadsBackEqual) {
  const auto item = CVNCGItem::createWithFrame(Rect{{10, 20}, {100, 50}});
  item->setUniqueID("A1B2");
  // The writer drops the control character and escapes the markup, so the name read back is the
  // same text without that one character.
  item->setDisplayName("Lower <third>\x01 & co");  // the control character is not allowed in XML
  item->setBeginTime(1.5);
  item->setHoldDuration(4);
  item->setStayForever(false);
  item->setStayForeverDelay(2);
  item->setIsLocked(true);
  item->setFlipTextureVertically(true);
  item->setAlignUsingBaseline(true);
  item->setBaselineOffset(2.5);
  auto expression = CVNExpression::initWithObject(item, "minX", &project_);
  // No item called OTHER exists in the project. Writing and reading keep the text as it stands,
  // without resolving the reference.
  expression->setExpressionString("$(OTHER.width) + 10");
  item->addExpression(expression);

  pugi::xml_document document;
  EXPECT_EQ(printed(item->XMLElement(document)), kBaseItemXML);

  // XMLElement has added its element to the document, so the first child is the item just written.
  const auto read = CVNCGItem::createWithXMLElement(document.first_child(), &project_);
  ASSERT_TRUE(read);
  // Dereferenced twice: once for the result, once for the shared pointer inside it.
  const CVNCGItem& copy = **read;
  EXPECT_EQ(copy.uniqueID(), "A1B2");
  EXPECT_EQ(copy.displayName(), "Lower <third> & co");
  EXPECT_EQ(copy.frame(), (Rect{{10, 20}, {100, 50}}));
  // The file holds no anchor; it follows from the frame as its centre: 10 + 100 / 2 = 60 and 20 +
  // 50 / 2 = 45.
  EXPECT_EQ(copy.anchorPoint(), (foundation::Point{60, 45}));
  EXPECT_EQ(copy.project(), &project_);
  EXPECT_TRUE(copy.isUserItem());
  EXPECT_EQ(copy.beginTime(), 1.5);
  EXPECT_EQ(copy.holdDuration(), 4);
  EXPECT_FALSE(copy.stayForever());
  EXPECT_EQ(copy.stayForeverDelay(), 2);
  EXPECT_TRUE(copy.isLocked());
  EXPECT_TRUE(copy.flipTextureVertically());
  // The flip reaches the quad, not the flag alone.
  for (std::size_t i = 0; i < kItemQuadVertexCount; ++i) {
    EXPECT_EQ(copy.vertices()[i].textureCoordinate, item->vertices()[i].textureCoordinate) << i;
  }
  EXPECT_TRUE(copy.alignUsingBaseline());
  EXPECT_EQ(copy.baselineOffset(), 2.5);
  ASSERT_TRUE(copy.expressionForKey("minX"));
  EXPECT_EQ(copy.expressionForKey("minX")->expressionString(), "$(OTHER.width) + 10");
  pugi::xml_document again;
  // Writing the copy once more also covers what has no check of its own above, such as the
  // presets.
  EXPECT_EQ(printed(copy.XMLElement(again)), kBaseItemXML);

  // A copy keeps the unique ID and the class.
  const auto duplicate = item->newItemCopy();
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->uniqueID(), "A1B2");
  EXPECT_EQ(duplicate->frame(), item->frame());
}

// Values with blanks, line ends, markup and quotes, and empty ones: written
// as the file has always had them, and read back unchanged where the file's
// reader keeps them (it drops texts of blanks alone).
TEST_F(ItemFormsTest, ValuesThatNeedEscapingOrAreEmptyKeepTheirBytes) {
  struct Case {
    const char* name;
    const char* uniqueID;
    const char* displayName;
    const char* function;
    const char* xmlStart;  // the element up to its frame
    bool readsBack;
  };
  // The same characters are escaped differently by place: a double quote becomes &quot; inside the
  // function attribute but stays as it is in the display name, which is element text. Empty texts
  // still get their elements. The last case is written correctly but cannot be read back, because
  // the parser drops text made of blanks alone.
  const Case cases[] = {
      {"blanks, line ends and markup", "U1", "  \t two\nlines & \"quotes\" 'too' <b>  ", "$(A.width) > 2 & 1 < \"3\"",
       "<item><expressions><expression itemPropertyName=\"minX\" function=\"$(A.width) > 2 &amp; 1 &lt; "
       "&quot;3&quot;\"/></expressions><uniqueID>U1</uniqueID><displayName xml:space=\"preserve\">  \t two\nlines "
       "&amp; \"quotes\" 'too' &lt;b&gt;  </displayName>",
       true},
      {"empty texts", "", "", "1",
       "<item><expressions><expression itemPropertyName=\"minX\" function=\"1\"/></expressions><uniqueID></uniqueID>"
       "<displayName xml:space=\"preserve\"></displayName>",
       true},
      {"blanks alone", " ", "   ", "2",
       "<item><expressions><expression itemPropertyName=\"minX\" function=\"2\"/></expressions><uniqueID> </uniqueID>"
       "<displayName xml:space=\"preserve\">   </displayName>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = CVNCGItem::createWithFrame(Rect{{1, 2}, {3, 4}});
    item->setUniqueID(c.uniqueID);
    item->setDisplayName(c.displayName);
    auto expression = CVNExpression::initWithObject(item, "minX", &project_);
    expression->setExpressionString(c.function);
    item->addExpression(expression);
    pugi::xml_document document;
    const std::string xml = printed(item->XMLElement(document));
    // Stops at the origin: everything that needs escaping comes before it.
    EXPECT_EQ(xml.substr(0, xml.find("<origin")), c.xmlStart);
    if (!c.readsBack) continue;

    // Parses the printed text instead of reading the document in memory, so escaping and
    // unescaping are both put to the test.
    const Parsed parsed(xml);
    const auto read = CVNCGItem::createWithXMLElement(parsed.element(), &project_);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)->uniqueID(), c.uniqueID);
    EXPECT_EQ((*read)->displayName(), c.displayName);
    ASSERT_TRUE((*read)->expressionForKey("minX"));
    EXPECT_EQ((*read)->expressionForKey("minX")->expressionString(), c.function);
  }
}

TEST_F(ItemFormsTest, PresetsAreReadIntoTheItemsOwnAnimationsWhichStayLinkedToIt) {
  const Parsed parsed(
      "<item><origin x=\"0\" y=\"0\"/><size width=\"100\" height=\"50\"/>"
      "<inAnimation type=\"moveAndScale\" option=\"rect\" duration=\"1.250000\" timingFunction=\"easeInAndOut\""
      " frameOption=\"{{10.5, 0}, {640, 360}}\"/>"
      "<outAnimation type=\"fade\" option=\"top\" duration=\"0.500000\" timingFunction=\"linear\"/></item>");
  const auto read = CVNCGItem::createWithXMLElement(parsed.element(), &project_);
  ASSERT_TRUE(read);
  const std::shared_ptr<CVNCGItem> item = *read;
  const auto in = item->inAnimation();
  const auto out = item->outAnimation();
  // The names in the file become numbers here: moveAndScale is type 5, easeInAndOut is timing
  // function 3, and fade and top are both 1 in their own lists.
  EXPECT_EQ(in->type(), 5);
  EXPECT_EQ(in->duration(), 1.25);
  EXPECT_EQ(in->timingFunction(), 3);
  // The frame option keeps its fraction, unlike the item's own origin and size when they are read.
  EXPECT_EQ(in->frameOption(), (Rect{{10.5, 0}, {640, 360}}));
  EXPECT_EQ(out->type(), 1);
  EXPECT_EQ(out->option(), 1);
  EXPECT_EQ(out->duration(), 0.5);
  // An absent frameOption attribute leaves the option empty instead of giving a zero rectangle.
  EXPECT_FALSE(out->frameOption());

  // Still the item's presets: their changes are heard as the item's key paths.
  EXPECT_EQ(in->item(), static_cast<AnimatedItem*>(item.get()));
  EXPECT_EQ(out->item(), static_cast<AnimatedItem*>(item.get()));
  std::vector<double> heard;
  // Observed through the item and changed through the preset. If reading had replaced the preset
  // without linking it to the item, nothing would be heard.
  platform::ObservationToken token = item->observeKey(
      "outAnimation.duration", [&](const Value&, const Value& now) { heard.push_back(now.realOr(-1)); });
  out->setDuration(2);
  EXPECT_EQ(heard, (std::vector<double>{2}));
}

// A preset read as the default one is left to be made when asked for; one
// that differs in anything, a negative zero included, is written back as read.
TEST_F(ItemFormsTest, PresetsAreWrittenBackAsRead) {
  // Only the first is the default. The second differs in its sign alone, and since -0.0 == 0.0 an
  // ordinary comparison would take it for the default and lose the minus. The others differ in
  // option, in timing function, or in type and duration.
  const char* const presets[] = {
      R"(<inAnimation type="none" option="none" duration="0.000000" timingFunction="linear"/>)",
      R"(<inAnimation type="none" option="none" duration="-0.000000" timingFunction="linear"/>)",
      R"(<inAnimation type="none" option="top" duration="0.000000" timingFunction="linear"/>)",
      R"(<inAnimation type="none" option="none" duration="0.000000" timingFunction="easeIn"/>)",
      R"(<inAnimation type="fade" option="none" duration="0.500000" timingFunction="linear"/>)",
  };
  for (const char* preset : presets) {
    SCOPED_TRACE(preset);
    const Parsed parsed(std::string("<item>") + preset + "</item>");
    const auto read = CVNCGItem::createWithXMLElement(parsed.element(), &project_);
    ASSERT_TRUE(read);
    pugi::xml_document written;
    const std::string xml = printed((*read)->XMLElement(written));
    EXPECT_NE(xml.find(preset), std::string::npos) << xml;
  }
}

// An item that keeps fractions in its frame, as some subclasses do.
class FractionalItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  // Returns the rectangle unchanged, so the fractions survive until the item is written and the
  // truncation seen in the test is the writer's.
  foundation::Rect validRectWithRect(foundation::Rect rect) const override { return rect; }
};

TEST_F(ItemFormsTest, WritingTruncatesAndLeavesOutWhatIsNotSet) {
  struct Case {
    const char* name;
    Rect frame;
    double baselineOffset;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // Truncation goes toward zero: 100.9 becomes 100 and -10.7 becomes -10, where rounding down
  // would give -11. An offset of 0 and flags that are off leave no element at all. The offset
  // -0.25 lies exactly between two one-decimal values and is printed as -0.2.
  const Case cases[] = {
      {"fractions truncate", Rect{{10.7, 20.2}, {100.9, 50.5}}, 0,
       {"<origin x=\"10\" y=\"20\"/>", "<size width=\"100\" height=\"50\"/>"},
       {"<baselineOffset>", "<alignUsingBaseline>", "<published>"}},
      {"negative values truncate toward zero", Rect{{-10.7, -20.2}, {100, 5}}, 0,
       {"<origin x=\"-10\" y=\"-20\"/>", "<size width=\"100\" height=\"5\"/>"},
       {"<baselineOffset>", "<alignUsingBaseline>", "<published>"}},
      {"offset written with one decimal", Rect{{0, 0}, {10, 10}}, -0.25, {"<baselineOffset>-0.2</baselineOffset>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = CVNCGItem::createWithFrame<FractionalItem>(c.frame);
    item->setBaselineOffset(c.baselineOffset);
    pugi::xml_document document;
    const std::string xml = printed(item->XMLElement(document));
    // Looks for whole elements, so a wrong digit or an extra decimal makes the search fail.
    for (const char* text : c.present) EXPECT_NE(xml.find(text), std::string::npos) << text << " in " << xml;
    for (const char* text : c.absent) EXPECT_EQ(xml.find(text), std::string::npos) << text << " in " << xml;
  }
}

TEST_F(ItemFormsTest, ReadingIsLenient) {
  struct Case {
    const char* xml;
    Rect frame;
    bool stayForever;
    double beginTime;
    bool hidden;
  };
  // Bad input falls back instead of failing. "10.7" is cut to 10 and "abc" counts as 0; "YES" and
  // "1" are both true; " 2.5s" gives 2.5, with the leading blank skipped and the rest ignored;
  // "nan" becomes 0, so it cannot get into the timing.
  const Case cases[] = {
      // A new item stays forever; a document without the element does not.
      {"<item/>", Rect{{0, 0}, {0, 0}}, false, 0, false},
      {"<item><origin x='10.7' y='-20.9'/><size width='100.9' height='abc'/></item>", Rect{{10, -20}, {100, 0}},
       false, 0, false},
      {"<item><stayForever>YES</stayForever><beginTime> 2.5s</beginTime><hidden>1</hidden></item>",
       Rect{{0, 0}, {0, 0}}, true, 2.5, true},
      // The first element of a name counts.
      {"<item><hidden>false</hidden><hidden>true</hidden><beginTime>nan</beginTime></item>", Rect{{0, 0}, {0, 0}},
       false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Parsed parsed(c.xml);
    // Reading works without a project.
    const auto item = CVNCGItem::createWithXMLElement(parsed.element(), nullptr);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)->frame(), c.frame);
    EXPECT_EQ((*item)->stayForever(), c.stayForever);
    EXPECT_EQ((*item)->beginTime(), c.beginTime);
    EXPECT_EQ((*item)->isHidden(), c.hidden);
    // What the file says stays the default whatever hides or shows the item later.
    (*item)->setIsHidden(!c.hidden);
    EXPECT_EQ((*item)->defaultIsHidden(), c.hidden);
    EXPECT_EQ((*item)->displayName(), "");
    EXPECT_EQ((*item)->uniqueID(), "") << "a missing ID reads empty, not a new one";
  }
}

TEST_F(ItemFormsTest, InvalidExpressionsAreLoggedAndDropped) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  Parsed parsed(
      "<item><expressions>"
      "<expression itemPropertyName='opacity' function='1'/>"
      "<expression itemPropertyName='width' function=''/>"
      "<expression itemPropertyName='height' function='$(X.height)'/>"
      "</expressions></item>");
  const auto item = CVNCGItem::createWithXMLElement(parsed.element(), &project_);
  // A bad expression costs only itself: the item is still created, along with its remaining
  // expressions.
  ASSERT_TRUE(item);
  // The base item has no opacity property, so the expression could not set anything. The second
  // one is refused for its empty text.
  EXPECT_EQ(log.linesWith("GRV: CGItem: Error: Invalid expression (property opacity doesn't exist)"), 1u);
  EXPECT_EQ(log.linesWith("GRV: CGItem: Error: Invalid expression <expression itemPropertyName=\"width\""), 1u);
  EXPECT_FALSE((*item)->expressionForKey("opacity"));
  EXPECT_FALSE((*item)->expressionForKey("width"));
  // Kept although no item X exists: an unresolved reference is not an invalid expression, as it
  // counts as 0 when evaluated.
  EXPECT_TRUE((*item)->expressionForKey("height"));
}

TEST_F(ItemFormsTest, TheFactoryPicksTheClassByElementName) {
  Parsed known("<item><uniqueID>U</uniqueID></item>");
  EXPECT_TRUE(CVNCGItemFactory::itemFromXMLElement(known.element(), nullptr));
  Parsed unknown("<teapot/>");
  // The factory goes by the element's name, and for a name it does not know it returns an error
  // that quotes it.
  const auto made = CVNCGItemFactory::itemFromXMLElement(unknown.element(), nullptr);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().localizedDescription, "Unknown item type 'teapot'");
}

TEST_F(ItemFormsTest, TheDictionariesCarryTheElevenKeys) {
  const auto item = CVNCGItem::createWithFrame(Rect{{1, 2}, {3, 4}});
  item->setUniqueID("U");
  item->setDisplayName("Name");
  item->setIsHidden(true);
  const Dictionary dictionary = item->dictionaryRepresentation();
  // Compares the whole dictionary, so an extra key fails as well as a missing one. Values that
  // were not set show the defaults of a new item, such as a hold duration of 10 and staying
  // forever. The frame is carried as text.
  EXPECT_EQ(dictionary, (Dictionary{{"type", Value("item")},
                                    {"uniqueID", Value("U")},
                                    {"displayName", Value("Name")},
                                    {"frame", Value("{{1, 2}, {3, 4}}")},
                                    {"beginTime", Value(0.0)},
                                    {"holdDuration", Value(10.0)},
                                    {"stayForever", Value(true)},
                                    {"locked", Value(false)},
                                    {"hidden", Value(true)},
                                    {"published", Value(false)},
                                    {"defaultValue", Value("")}}));
  // The same eleven entries, under names with underscores.
  const Dictionary json = item->JSONDictionary();
  EXPECT_EQ(json.size(), 11u);
  EXPECT_EQ(json.at("unique_id"), Value("U"));
  EXPECT_EQ(json.at("is_hidden"), Value(true));
  EXPECT_EQ(json.at("default_value"), Value(""));
}

TEST_F(ItemFormsTest, RESTCheckingCollectsEveryProblemAndChangesNothing) {
  const auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {100, 50}});
  struct Case {
    Dictionary values;
    const char* message;
  };
  // Known properties are reported first, one line each, in an order of their own: the third case
  // lists width first, but originX is named first. Unknown ones follow together in a single line,
  // worded for one or for several. A width of 0 or 40000 is refused and 32767 accepted. A name may
  // have 4096 characters, counted as characters and not as bytes, since the last case takes 8192
  // bytes and passes.
  const Case cases[] = {
      {{{"hidden", Value("yes")}, {"foo", Value(1)}},
       "Wrong type for 'hidden' property. Expected type 'number'\n"
       "'item' error: 'foo' property is invalid or not yet updatable"},
      {{{"displayName", Value(3)}, {"bar", Value(1)}, {"foo", Value(1)}},
       "Wrong type for 'displayName' property. Expected type 'string'\n"
       "'item' error: 'bar' 'foo' properties are invalid or not yet updatable"},
      {{{"width", Value(0)}, {"height", Value(40000)}, {"originX", Value(std::nan(""))}},
       "Wrong value for 'originX' property\nWrong value for 'width' property\nWrong value for 'height' property"},
      {{{"beginTime", Value(-1)}, {"holdDuration", Value(1e10)}, {"displayName", Value(std::string(4097, 'x'))}},
       "Wrong value for 'beginTime' property\nWrong value for 'holdDuration' property\n"
       "Wrong value for 'displayName' property"},
      {{{"inAnimation", Value("fade")}}, "Wrong type for 'inAnimation' property. Expected type 'dictionary'"},
      {{{"hidden", Value("no")}, {"outAnimation", Value(Dictionary{{"duration", Value(-1)}})}},
       "Wrong type for 'hidden' property. Expected type 'number'\n"
       "Invalid value for animation with key duration (>= 0.0)"},
      {{{"width", Value(32767)}, {"hidden", Value(true)}, {"beginTimeFromNow", Value(9999999999.0)}}, ""},
      // 4096 characters of two bytes each.
      {{{"displayName", Value([] {
          std::string name;
          for (int i = 0; i < 4096; ++i) name += "\u00e9";
          return name;
        }())}},
       ""},
  };
  for (const Case& c : cases) {
    // Starts with some text so that an accepted dictionary has to clear it; the empty message
    // expected then cannot be a leftover.
    std::string message = "unset";
    EXPECT_EQ(item->canApplyValuesFromRESTDictionary(c.values, &message), std::string(c.message).empty());
    EXPECT_EQ(message, c.message);
  }
  // The cases included valid and invalid sizes, and checking has applied neither.
  EXPECT_EQ(item->frame(), (Rect{{0, 0}, {100, 50}}));
}

TEST_F(ItemFormsTest, RESTValuesApplyAndBeginTimeFromNowWins) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  // Puts the clock in the test's hands, so the log's one-second interval passes only when the test
  // advances it.
  testing::ClockPastRealTime time;
  // beginTimeFromNow counts from this time: 100 + 2.5 = 102.5, and the beginTime of 5 sent along
  // with it has no effect.
  project_.currentTime_ = 100;
  const auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {100, 50}});
  item->setProject(&project_);
  item->setDisplayName("Bug");
  const Dictionary values{{"beginTime", Value(5)},       {"beginTimeFromNow", Value(2.5)},
                          {"holdDuration", Value(7)},    {"displayName", Value("Logo")},
                          {"hidden", Value(1)},          {"originX", Value(30)},
                          {"originY", Value(40)},        {"width", Value(200)},
                          {"height", Value(80)},         {"inAnimation", Value(Dictionary{{"duration", Value(2)}})}};
  // The message pointer is optional.
  ASSERT_TRUE(item->canApplyValuesFromRESTDictionary(values, nullptr));
  EXPECT_TRUE(item->applyValuesFromRESTDictionary(values));
  EXPECT_EQ(item->beginTime(), 102.5);
  EXPECT_EQ(item->holdDuration(), 7);
  EXPECT_EQ(item->displayName(), "Logo");
  EXPECT_TRUE(item->isHidden());
  EXPECT_EQ(item->frame(), (Rect{{30, 40}, {200, 80}}));
  // The nested dictionary changes just the duration of the item's preset.
  EXPECT_EQ(item->inAnimation()->duration(), 2);
  // Uses the new name. The first request is logged under "Bug" because its line is written before
  // the values are applied, so this text matches later requests only.
  const std::string line = "GRV: CGItem: CVNCGItem - Item 'Logo' in project 'News' - Apply values from REST dictionary";
  // The line shows the dictionary applied, each value.
  EXPECT_EQ(log.linesWith("GRV: CGItem: CVNCGItem - Item 'Bug' in project 'News' - Apply values from REST dictionary: "
                          "{beginTime = 5; beginTimeFromNow = 2.5; displayName = \"Logo\"; height = 80; hidden = 1; "
                          "holdDuration = 7; inAnimation = {duration = 2}; originX = 30; originY = 40; width = 200}"),
            1u);
  // A client sending changes without pause: a line a second, the rest counted.
  for (int i = 0; i < 1000; ++i) item->applyValuesFromRESTDictionary({{"hidden", Value(i % 2)}});
  time.clock.advance(std::chrono::seconds(1));
  item->applyValuesFromRESTDictionary({{"hidden", Value(0)}});
  // One line, from the request sent after the clock moved. All thousand requests of the loop were
  // folded into the line before them, even though that one still carried the name "Bug".
  EXPECT_EQ(log.linesWith(line), 1u);
  EXPECT_EQ(log.linesWith("--- 1000 similar lines folded ---"), 1u);
}

TEST_F(ItemFormsTest, OutThenInTransitionOfAStayForeverItemOnTheMainQueue) {
  project_.currentTime_ = 50;
  const auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {100, 50}});
  item->setProject(&project_);
  item->setHoldDuration(4);
  ASSERT_TRUE(item->stayForever());
  // Run from the main queue itself: it must not wait on itself.
  bool done = false;
  // A handler that handed its work to the main queue and waited for it would block for ever here,
  // since that queue is busy running this very block.
  platform::DispatchQueue::main().async([&] {
    std::string error;
    EXPECT_TRUE(item->handleRestCommand("startOutTransition", {{"delay", Value(0)}}, &error));
    done = true;
  });
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return done; }, "the out-transition"));
  // The item has to stop staying forever, or it would have no end at which to leave. The
  // out-transition starts at the project's time plus the delay: 50 + 0.
  EXPECT_FALSE(item->stayForever());
  EXPECT_EQ(item->startOfOutTransition(), 50);

  // From another thread: it waits for the main queue.
  std::atomic<bool> answered{false};
  std::thread rest([&] {
    EXPECT_TRUE(item->handleRestCommand("startInTransition", {{"delay", Value(1.5)}}, nullptr));
    answered = true;
  });
  // The loop has to run before the join: the thread is waiting for the main queue, and joining
  // first would leave both waiting for each other.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return answered.load(); }, "the in-transition"));
  rest.join();
  // Staying forever comes back because the out-transition had switched it off. The begin time is
  // 50 + 1.5 = 51.5.
  EXPECT_TRUE(item->stayForever());
  EXPECT_EQ(item->beginTime(), 51.5);
}

TEST_F(ItemFormsTest, AnInTransitionKeepsATimedItemTimedAndUnknownActionsAreRefused) {
  project_.currentTime_ = 10;
  const auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {100, 50}});
  item->setProject(&project_);
  // Switched off by the setter and not by an out-transition, so the in-transition has nothing to
  // restore and the item stays timed.
  item->setStayForever(false);
  bool done = false;
  platform::DispatchQueue::main().async([&] {
    // Without a delay the transition begins at the project's current time, 10.
    EXPECT_TRUE(item->handleRestCommand("startInTransition", {}, nullptr));
    std::string error;
    EXPECT_FALSE(item->handleRestCommand("explode", {}, &error));
    EXPECT_EQ(error, "Action invalid");
    done = true;
  });
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return done; }));
  EXPECT_FALSE(item->stayForever());
  EXPECT_EQ(item->beginTime(), 10);
}

// An item that shows a file, of a type the factory was not told of.
class FileItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  // This also names the XML element, so the item can be written, but the factory cannot make it
  // again. That is how the paste test gets its broken element.
  std::string CGItemTypeKey() const override { return "movie"; }
  // Having a path is what adds a file entry to the pasteboard and an absolutePath to the XML. The
  // file is not needed for this.
  std::optional<std::string> filePath() const override { return "/media/logo.png"; }
};

TEST_F(ItemFormsTest, CopiedItemsPasteBackAndABrokenElementIsSkipped) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  ItemPasteboard pasteboard;
  // Copying nothing adds no entry, not even an empty one.
  CVNCGItem::copyItemsToPasteboard({}, pasteboard);
  EXPECT_TRUE(pasteboard.entries.empty());

  const auto first = CVNCGItem::createWithFrame(Rect{{0, 0}, {10, 10}});
  first->setDisplayName("First");
  const auto file = CVNCGItem::createWithFrame<FileItem>(Rect{{5, 5}, {20, 20}});
  file->setDisplayName("Logo");
  const auto third = CVNCGItem::createWithFrame(Rect{{1, 1}, {30, 30}});
  third->setDisplayName("Third");
  CVNCGItem::copyItemsToPasteboard({first, file, third}, pasteboard);
  // One entry for each form, not for each item: XML, file names, then plain text. The file entry
  // comes from the one item that has a path.
  ASSERT_EQ(pasteboard.entries.size(), 3u);
  EXPECT_EQ(pasteboard.entries[0].type, kXMLCGItemPasteboardType);
  EXPECT_EQ(pasteboard.entries[1].type, kFileNamesPasteboardType);
  EXPECT_EQ(pasteboard.entries[2].type, kStringPasteboardType);
  EXPECT_NE(pasteboard.entries[0].bytes.find("<absolutePath>/media/logo.png</absolutePath>"), std::string::npos);
  // One description per item in the order given, separated by line ends, with none after the last.
  EXPECT_EQ(pasteboard.entries[2].bytes,
            first->pasteboardDescription() + "\n" + file->pasteboardDescription() + "\n" +
                third->pasteboardDescription());

  // The second element broken: its type is unknown to the factory.
  const auto pasted = CVNCGItem::itemsFromPasteboard(pasteboard);
  // The items on both sides of the broken one arrive in their order, and the failure is logged
  // once.
  ASSERT_EQ(pasted.size(), 2u);
  // Pasting keeps the ID from the XML; it does not make a new one.
  EXPECT_EQ(pasted[0]->uniqueID(), first->uniqueID());
  EXPECT_EQ(pasted[0]->displayName(), "First");
  EXPECT_EQ(pasted[1]->uniqueID(), third->uniqueID());
  EXPECT_EQ(log.linesWith("GRV: Error: Failed to paste item: Unknown item type 'movie'"), 1u);
}

TEST_F(ItemFormsTest, PasteboardDataThatIsTooLargeOrNotXMLGivesNoItems) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  // The first holds well-formed XML but under the plain text type, so it is not read. The second
  // is not closed. The third is well formed, and the blanks in it push it past the size limit, so
  // only its length is against it.
  const ItemPasteboard cases[] = {
      {{{kStringPasteboardType, "<root><item/></root>"}}},
      {{{kXMLCGItemPasteboardType, "<root><item>"}}},
      {{{kXMLCGItemPasteboardType, "<root>" + std::string(kItemPasteboardMaxBytes, ' ') + "<item/></root>"}}},
  };
  for (const ItemPasteboard& pasteboard : cases) EXPECT_TRUE(CVNCGItem::itemsFromPasteboard(pasteboard).empty());
  // Two lines for three pasteboards: having no XML entry is not an error, so the first one stays
  // silent.
  EXPECT_EQ(log.linesWith("GRV: Error: Failed to paste items"), 2u);
}

}  // namespace
}  // namespace graphics::items
