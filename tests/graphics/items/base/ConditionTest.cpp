// Conditions: one change told once, the "None" condition, descriptions,
// equality and the project file's form.
#include <gtest/gtest.h>

#include <sstream>

#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCondition.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using platform::Value;

// Checks a condition, which watches one property of an item and is met while that property equals
// a stored value. The flag changes at once, inside the item's setter, but the project is told
// later through the main queue. Tests therefore read isMet directly and drain the queue before
// they look at what the project recorded. The item is held weakly, so dropping the test's pointer
// is enough to remove it. Other tests cover the description, equality and the XML form, whose
// reader looks items up in the project by ID.
class ConditionTest : public ::testing::Test {
 protected:
  // The link is made both ways: the item knows its project, and the project can find the item by
  // its ID.
  std::shared_ptr<CVNCGItem> item(const std::string& uniqueID) {
    auto made = CVNCGItem::create();
    made->setUniqueID(uniqueID);
    made->setDisplayName("Ticker");
    made->setProject(&project_);
    project_.add(made);
    return made;
  }
  // Runs what the main queue was given so far.
  void drainMainQueue() {
    bool drained = false;
    // The main queue runs its blocks in order, so once this marker has run, everything queued
    // before it has run too.
    platform::DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return drained; }));
  }

  testing::ScopedItemDefaults defaults_;
  testing::ProjectWithItems project_;
};

TEST_F(ConditionTest, EachChangeIsToldOnceAndAMetStartPostsNothing) {
  testing_support::CapturedDiagnostics diagnostics;
  const auto ticker = item("T");
  // Hidden before the condition exists, so the condition is met from the start without any change
  // having taken place.
  ticker->setIsHidden(true);
  const auto condition = CVNCondition::initWithItem(ticker, "isHidden", Value(1), "Hidden");
  EXPECT_TRUE(condition->isMet());
  // Without this wait the empty list would prove nothing, as a message could still be in the
  // queue.
  drainMainQueue();
  EXPECT_TRUE(project_.conditionChanges_.empty());

  // Of these three calls the first sets the value already there and is not a change, which leaves
  // two to report: False, then True.
  ticker->setIsHidden(true);  // unchanged
  ticker->setIsHidden(false);
  ticker->setIsHidden(true);
  drainMainQueue();
  // Must hold before the entries are read by index. Each entry pairs the condition with its new
  // state.
  ASSERT_EQ(project_.conditionChanges_.size(), 2u);
  EXPECT_EQ(project_.conditionChanges_[0].first, condition);
  EXPECT_FALSE(project_.conditionChanges_[0].second);
  EXPECT_TRUE(project_.conditionChanges_[1].second);
  EXPECT_EQ(diagnostics.count("Condition 'Hidden', did change to False"), 1u);
  EXPECT_EQ(diagnostics.count("Condition 'Hidden', did change to True"), 1u);
}

TEST_F(ConditionTest, ARemovedItemEndsTheObservationAndNoneIsAlwaysMet) {
  auto ticker = item("T");
  const auto condition = CVNCondition::initWithItem(ticker, "isHidden", Value(1), "Hidden");
  ticker->setIsHidden(true);  // queued for the project
  // The change is already queued when the item goes, so the queued block has to cope with an item
  // that no longer exists.
  ticker.reset();
  EXPECT_FALSE(condition->item());
  drainMainQueue();  // the item is gone: nobody to tell
  EXPECT_TRUE(project_.conditionChanges_.empty());

  // Another item decides the flag at once.
  const auto other = item("U");
  // The new item is evaluated right away: U is visible, so the condition is not met. Its later
  // change is followed as well, and neither check needs the queue to be drained.
  condition->setItem(other);
  EXPECT_FALSE(condition->isMet());
  other->setIsHidden(true);
  EXPECT_TRUE(condition->isMet());

  const auto& none = CVNCondition::noneCondition();
  EXPECT_TRUE(none->isMet());
  // The None condition ignores attempts to change its flag, so one user of it cannot switch it
  // off.
  none->setIsMet(false);
  EXPECT_TRUE(none->isMet());
  EXPECT_EQ(none->descriptionWithItemDisplayName(), "None");
}

TEST_F(ConditionTest, TheDescriptionFollowsItsKeysAndEqualityComparesFields) {
  const auto ticker = item("T");
  const auto condition = CVNCondition::initWithItem(ticker, "displayName", Value("Ticker"), "Running");
  EXPECT_EQ(condition->descriptionWithItemDisplayName(), "'Ticker' Running");
  std::vector<std::string> heard;
  // The description is derived from the item's display name and the user's text. An observer of it
  // has to hear a change of either one, with the complete new text.
  auto token = condition->observeKey("descriptionWithItemDisplayName",
                                     [&](const Value&, const Value& now) { heard.push_back(now.stringOr("")); });
  ticker->setDisplayName("Crawl");
  condition->setUserDescription("Stopped");
  EXPECT_EQ(heard, (std::vector<std::string>{"'Crawl' Running", "'Crawl' Stopped"}));
  EXPECT_FALSE(condition->isMet());  // the name moved away from the value

  const auto same = CVNCondition::initWithItem(ticker, "displayName", Value("Ticker"), "Stopped");
  const auto number = CVNCondition::initWithItem(ticker, "isHidden", Value(1), "Stopped");
  // 1 and 1.0 count as equal because numbers are compared by value, not by the way they are
  // stored.
  const auto sameNumber = CVNCondition::initWithItem(ticker, "isHidden", Value(1.0), "Stopped");
  // Differs from the first condition in its item alone; both items have been given the same
  // display name at creation.
  const auto otherItem = CVNCondition::initWithItem(item("U"), "displayName", Value("Ticker"), "Stopped");
  EXPECT_TRUE(condition->isEqualTo(*same));
  EXPECT_TRUE(number->isEqualTo(*sameNumber));
  EXPECT_FALSE(condition->isEqualTo(*number));
  EXPECT_FALSE(condition->isEqualTo(*otherItem));
}

TEST_F(ConditionTest, ReadsBackWhatItWritesAndReportsTheFourErrors) {
  const auto ticker = item("T");
  const auto condition = CVNCondition::initWithItem(ticker, "isHidden", Value(1), "Hidden");
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("startCondition");
  condition->writeXMLChildren(element);
  std::ostringstream xml;
  // Raw format adds no indentation or line breaks, so the text can be compared exactly, the order
  // of the children included.
  element.print(xml, "", pugi::format_raw);
  EXPECT_EQ(xml.str(),
            "<startCondition><itemUniqueID>T</itemUniqueID><itemProperty>isHidden</itemProperty>"
            "<itemValueType>number</itemValueType><itemValue>1</itemValue>"
            "<userDescription>Hidden</userDescription></startCondition>");
  const auto read = CVNCondition::initWithXMLElement(element, project_);
  ASSERT_TRUE(read);
  EXPECT_TRUE((*read)->isEqualTo(*condition));

  struct Case {
    const char* xml;
    const char* message;
  };
  // The checks run in this order. The first case lacks the attributes as well but reports the
  // missing item; the last has everything, yet its value is a number while displayName is a
  // string. Two cases put itemValue ahead of itemValueType, unlike the writer, so children are
  // found by name and not by position.
  const Case cases[] = {
      {"<c><itemUniqueID>GONE</itemUniqueID></c>", "Item with 'GONE' missing for Condition"},
      {"<c><itemUniqueID>T</itemUniqueID><itemProperty>isHidden</itemProperty></c>",
       "Missing attributes for Condition"},
      {"<c><itemUniqueID>T</itemUniqueID><itemProperty>colour</itemProperty><itemValue>1</itemValue>"
       "<itemValueType>number</itemValueType><userDescription>x</userDescription></c>",
       "CVNCGItem doesn't respond to colour"},
      {"<c><itemUniqueID>T</itemUniqueID><itemProperty>displayName</itemProperty><itemValue>1</itemValue>"
       "<itemValueType>number</itemValueType><userDescription>x</userDescription></c>",
       "wrong type for condition"},
  };
  for (const Case& c : cases) {
    pugi::xml_document broken;
    ASSERT_TRUE(broken.load_string(c.xml));
    const auto failed = CVNCondition::initWithXMLElement(broken.first_child(), project_);
    ASSERT_FALSE(failed) << c.xml;
    // The four errors share domain and code, so only the message tells them apart.
    EXPECT_EQ(failed.error(), platform::Error("CVNCondition", 1, c.message));
  }
}

}  // namespace
}  // namespace graphics::items
