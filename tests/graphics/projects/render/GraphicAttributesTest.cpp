/*
 * Exercises lookup, creation and setting on a list of project dictionaries, where projects are
 * found by "projectName" and the items in their "itemValues" by "itemName". The tests start from
 * the same two-project sample, or from an empty list. They contrast const lists, which must come
 * out unchanged, with mutable ones, where missing projects and items are added in place.
 */
#include "graphics/projects/render/CVNCGGraphicAttributes.h"

#include <gtest/gtest.h>

namespace graphics::projects::render {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using A = CVNCGGraphicAttributes;

// Built afresh on every call, so a test can compare its list with a new sample to show that
// nothing changed. "Other" comes first and has neither "shouldRun" nor "itemValues"; "News" is
// therefore at index 1, which SettingValues relies on.
Array sampleList() {
  Dictionary item{{"itemName", Value("Title")}, {"itemStringValue", Value("Hello")}};
  Dictionary project{{"projectName", Value("News")}, {"shouldRun", Value(1)}, {"itemValues", Value(Array{Value(item)})}};
  return Array{Value(Dictionary{{"projectName", Value("Other")}}), Value(project)};
}

TEST(GraphicAttributes, LooksUpProjectsAndItemsByName) {
  const Array list = sampleList();
  EXPECT_EQ(A::projectGraphicAttributeValueFromArray(list, "News", "shouldRun"), Value(1));
  EXPECT_EQ(A::itemGraphicAttributeValueFromArray(list, "News", "Title", "itemStringValue"), Value("Hello"));
  // "Other" has no "itemValues" at all, so this covers a missing item list, not just a missing
  // item.
  EXPECT_TRUE(A::itemGraphicAttributeValueFromArray(list, "Other", "Title", "itemStringValue").isNone());
  EXPECT_TRUE(A::projectGraphicAttributeValueFromArray(list, "Missing", "shouldRun").isNone());
}

TEST(GraphicAttributes, CreatingInAConstListHandsBackAnEntryAndLeavesTheList) {
  const Array list = sampleList();
  auto project = A::projectGraphicAttributeDictionaryFromArray(list, "Weather", true);
  ASSERT_TRUE(project);
  EXPECT_EQ(Value(*project)["shouldRun"], Value(0));
  EXPECT_EQ(Value(*project)["itemValues"], Value(Array{}));
  // The "Weather" entry handed back above never entered the list, so here the project is missing
  // again and the item still has to be made.
  auto item = A::itemGraphicAttributeDictionaryFromArray(list, "Weather", "Temp", true);
  ASSERT_TRUE(item);
  EXPECT_EQ(Value(*item)["itemName"], Value("Temp"));
  A::setGraphicAttributeObjectValue(Value(1), "News", "", "shouldRun", list);
  EXPECT_EQ(list, sampleList());
}

TEST(GraphicAttributes, CreatingInAMutableListAppends) {
  Array list = sampleList();
  Dictionary* item = A::itemGraphicAttributeDictionaryFromArray(list, "Weather", "Temp", true);
  ASSERT_NE(item, nullptr);
  // The sample's two projects plus the appended "Weather", which is why it is read at index 2
  // below.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["itemValues"], Value(Array{Value(Dictionary{{"itemName", Value("Temp")}})}));
  EXPECT_EQ(list[2]["shouldRun"], Value(0));
  // An existing project without "itemValues" gets its list on first use.
  EXPECT_NE(A::itemGraphicAttributeDictionaryFromArray(list, "Other", "Temp", true), nullptr);
  EXPECT_EQ(list.size(), 3u);
}

TEST(GraphicAttributes, SettingValues) {
  struct Case {
    const char* name;
    Value value;
    const char* project;
    const char* property;
    const char* item;
    Value expectProjectRun;  // "shouldRun" of News afterwards
    Value expectItemValue;   // the property on News/Title afterwards (item properties only)
  };
  // For "shouldRun", -1 (integer or double) and none remove the key, which then reads back as
  // none, while 0 is a real value and stays.
  const Case cases[] = {
      {"run -1 removes", Value(-1), "News", "shouldRun", "", Value(), Value()},
      {"run -1.0 removes", Value(-1.0), "News", "shouldRun", "", Value(), Value()},
      {"run none removes", Value(), "News", "shouldRun", "", Value(), Value()},
      {"run 0 stored", Value(0), "News", "shouldRun", "", Value(0), Value()},
      {"text stored", Value("Bye"), "News", "itemStringValue", "Title", Value(1), Value("Bye")},
      {"text none removes", Value(), "News", "itemStringValue", "Title", Value(1), Value()},
      {"path stored", Value("/a.png"), "News", "itemPathValue", "Title", Value(1), Value("/a.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so a key removed by one case is present again for the next.
    Array list = sampleList();
    A::setGraphicAttributeObjectValue(c.value, c.project, c.item, c.property, list);
    EXPECT_EQ(list[1]["shouldRun"], c.expectProjectRun);
    // The std::string makes this compare the text; two const char* would compare addresses.
    if (std::string(c.property) != "shouldRun") {
      EXPECT_EQ(A::itemGraphicAttributeValueFromArray(list, "News", "Title", c.property), c.expectItemValue);
    }
  }
}

TEST(GraphicAttributes, OtherPropertiesChangeNothing) {
  Array list = sampleList();
  A::setGraphicAttributeObjectValue(Value(true), "News", "Title", "itemHiddenValue", list);
  // "Weather" is not in the sample, so an unsupported property must not create its project either.
  A::setGraphicAttributeObjectValue(Value(true), "Weather", "Title", "projectIsGlobal", list);
  EXPECT_EQ(list, sampleList());
}

TEST(GraphicAttributes, SettingAnItemOfANewProjectMakesBoth) {
  Array list;
  A::setGraphicAttributeObjectValue(Value("x"), "Weather", "Temp", "itemStringValue", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(A::itemGraphicAttributeValueFromArray(list, "Weather", "Temp", "itemStringValue"), Value("x"));
}

}  // namespace
}  // namespace graphics::projects::render
