// The item's keys: what observers hear, the guard against re-entrant sets,
// undefined keys, undo keys and names, expressions, and the item defaults.
#include <gtest/gtest.h>

#include "graphics/items/base/CVNCGItem.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using foundation::Rect;
using platform::Value;

// Every key heard, in order.
struct Heard {
  // The callbacks capture this, so a Heard must stay where it was built; a copy's tokens would
  // still write to the original's keys. Being declared after keys, tokens is destroyed first,
  // while the list the callbacks append to still exists.
  std::vector<std::string> keys;
  std::vector<platform::ObservationToken> tokens;
  void watch(platform::ObservableObject& object, const std::vector<std::string>& keyPaths) {
    for (const std::string& keyPath : keyPaths) {
      tokens.push_back(
          object.observeKey(keyPath, [this, keyPath](const Value&, const Value&) { keys.push_back(keyPath); }));
    }
  }
};

class ItemKeysTest : public ::testing::Test {
 protected:
  testing::ScopedItemDefaults defaults_;
  std::vector<std::string> calls_;
};

// Expected lists are compared whole, so both the order and the number of notifications count. Each
// part below changes one thing, and the list is cleared in between.
TEST_F(ItemKeysTest, AFrameChangeReachesEachKeyItChangedOnce) {
  const auto item = CVNCGItem::createWithFrame(Rect{{10, 20}, {100, 50}});
  Heard heard;
  heard.watch(*item, {"frame", "x", "y", "width", "height", "minX", "maxX", "minY", "maxY", "midX"});
  item->setWidth(120);
  // The width grows from 100 to 120 at a fixed minX of 10, so maxX goes from 110 to 130. The
  // centre moves from 60 to 70 as well, yet midX is watched and not expected here: its observers
  // hear nothing of a frame change.
  EXPECT_EQ(heard.keys, (std::vector<std::string>{"frame", "width", "maxX"}));

  heard.keys.clear();
  item->setValue(Value(30), "minX");
  // Moving the left edge keeps the width of 120, so maxX follows from 130 to 150 and width stays
  // silent. The key that was set by name comes first, ahead of the frame and the keys derived from
  // it, and it is not repeated among them.
  EXPECT_EQ(heard.keys, (std::vector<std::string>{"minX", "frame", "x", "maxX"}));
  EXPECT_EQ(item->valueForKey("frame"), Value("{{30, 20}, {120, 50}}"));

  heard.keys.clear();
  item->setValue(Value("{{30, 20}, {120, 50}}"), "frame");  // the same frame
  EXPECT_TRUE(heard.keys.empty());
}

TEST_F(ItemKeysTest, TimingAndTransitionsHearTheTimesAndThePresets) {
  const auto item = CVNCGItem::create();
  Heard heard;
  heard.watch(*item, {"timing", "transitions", "inAnimation.duration", "outAnimation.type"});
  item->setBeginTime(1);
  item->inAnimation()->setDuration(0.75);
  item->outAnimation()->setType(kBasicAnimationTypeFade);
  // One begin time is heard as two keys. A preset's duration is heard under its own key path, then
  // as timing and transitions; a preset's type has no bearing on the times, so it ends in
  // transitions alone.
  EXPECT_EQ(heard.keys, (std::vector<std::string>{"timing", "transitions", "inAnimation.duration", "timing",
                                                  "transitions", "outAnimation.type", "transitions"}));

  // Through key paths, both ways; a replaced preset is heard of and the old one let go.
  item->setValueForKeyPath(Value(4), "outAnimation.type");
  EXPECT_EQ(item->valueForKeyPath("outAnimation.type"), Value(4));
  heard.keys.clear();
  // The old preset is held here so that it outlives its replacement and can be checked afterwards.
  // Observers of inAnimation.duration follow whichever preset the item holds: the swap itself is
  // heard, and later changes to the detached preset are not.
  const auto old = item->inAnimation();
  auto replacement = std::make_shared<CVNBasicAnimation>();
  replacement->setDuration(2);
  item->setInAnimation(replacement);
  EXPECT_EQ(heard.keys, (std::vector<std::string>{"inAnimation.duration", "timing", "transitions"}));
  EXPECT_EQ(old->item(), nullptr);
  heard.keys.clear();
  old->setDuration(5);
  EXPECT_TRUE(heard.keys.empty());
}

TEST_F(ItemKeysTest, ASetThatComesBackToItsKeyIsRefusedAndLogged) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  const auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {100, 50}});
  // An expression loop: the width's observer sets the width again.
  std::vector<double> widths;
  // The nested set runs while the outer set of width is still notifying, so its key is locked.
  // Setting 200 makes the observer ask for 400; that is dropped, leaving one recorded width, a
  // final width of 200 and one line in the log.
  auto token = item->observeKey("width", [&](const Value&, const Value& now) {
    widths.push_back(*now.real());
    item->setValue(Value(*now.real() * 2), "width");
  });
  item->setValue(Value(200), "width");
  EXPECT_EQ(widths, (std::vector<double>{200}));
  EXPECT_EQ(item->width(), 200);
  EXPECT_EQ(log.linesWith("GRV: CGItem: Locked key: width"), 1u);
  // Unlocked afterwards.
  token.reset();
  item->setValue(Value(300), "width");
  EXPECT_EQ(item->width(), 300);

  // The same lock can be taken by hand. A set made meanwhile is discarded and not queued: height
  // is still 50 after the 7 is refused, and takes 7 only when set again after the unlock.
  item->lockValueForKey("height");
  item->setValue(Value(7), "height");
  EXPECT_EQ(item->height(), 50);
  item->unlockValueForKey("height");
  item->setValue(Value(7), "height");
  EXPECT_EQ(item->height(), 7);
}

TEST_F(ItemKeysTest, KeysTheItemLacksEndOnTheConsoleNeverInAnException) {
  const auto item = CVNCGItem::create();
  struct Case {
    const char* key;
    const char* console;  // empty: set
  };
  // A dotted key is resolved through setValue too. The item itself reports an unknown first key,
  // or a path through width, which has nothing beneath it; once the path reaches a preset, the
  // message names only the last part, speed.
  const Case cases[] = {
      {"colour", "can't setValue:1 forKey:colour"},
      {"width.height", "can't setValue:1 forKey:width.height"},
      {"inAnimation.speed", "Undefined key 'speed'"},
      {"inAnimation.type", ""},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row keeps one row's messages out of the next row's count, and lets
    // the last row demand complete silence.
    testing_support::CapturedDiagnostics diagnostics;
    EXPECT_NO_THROW(item->setValue(Value(1), c.key));
    if (*c.console) {
      EXPECT_EQ(diagnostics.count(c.console), 1u) << c.key;
    } else {
      EXPECT_TRUE(diagnostics.messages().empty()) << c.key;
    }
  }
  EXPECT_EQ(item->inAnimation()->type(), 1);
}

TEST_F(ItemKeysTest, PropertiesUndoKeysAndTheirNames) {
  // The two lists run in parallel, name and key at the same index: "Left Edge" stands for minX and
  // "Top Edge" for maxY. An entry added to or moved in one list needs the same change in the
  // other.
  EXPECT_EQ(CVNCGItem::availablePropertyNames(),
            (std::vector<std::string>{"Left Edge", "Right Edge", "Bottom Edge", "Top Edge", "width", "height"}));
  EXPECT_EQ(CVNCGItem::availablePropertyKeys(),
            (std::vector<std::string>{"minX", "maxX", "minY", "maxY", "width", "height"}));

  const auto item = CVNCGItem::create();
  const std::vector<std::string> undoKeys = item->keysForValuesToObserveForUndo();
  EXPECT_EQ(undoKeys.size(), 22u);
  // Each key observed for undo must have a name to present, so a new undo key needs a name as well
  // as a new count above. A key without one, such as opacity, yields an empty result, not a
  // fallback text.
  for (const std::string& key : undoKeys) EXPECT_TRUE(CVNCGItem::presentablePropertyNameForKey(key)) << key;
  EXPECT_EQ(CVNCGItem::presentablePropertyNameForKey("inAnimation.type"), "Change Transition Type");
  EXPECT_EQ(CVNCGItem::presentablePropertyNameForKey("outAnimation.type"),
            CVNCGItem::presentablePropertyNameForKey("inAnimation.type"));
  EXPECT_EQ(CVNCGItem::presentablePropertyNameForKey("stayForeverDelay"), "Stop Delay");
  EXPECT_EQ(CVNCGItem::presentablePropertyNameForKey("frame"), "Item modification");
  EXPECT_FALSE(CVNCGItem::presentablePropertyNameForKey("opacity"));
}

// An expression that records what the item asks of it.
class RecordingExpression : public ItemExpression {
 public:
  RecordingExpression(std::string key, std::vector<std::string>& calls) : key_(std::move(key)), calls_(calls) {}
  const std::string& keyToUpdate() const override { return key_; }
  std::string expressionString() const override { return {}; }
  void stopObservers() override { calls_.push_back("stop " + key_); }
  void updateObservers() override { calls_.push_back("observe " + key_); }
  void updateValue() override { calls_.push_back("update " + key_); }

 private:
  std::string key_;
  std::vector<std::string>& calls_;
};

TEST_F(ItemKeysTest, ExpressionsAreKeptByKeyAndStoppedWhenReplacedOrRemoved) {
  std::vector<std::string> calls;
  const auto item = CVNCGItem::create();
  const auto left = std::make_shared<RecordingExpression>("minX", calls);
  item->addExpression(left);
  item->addExpression(std::make_shared<RecordingExpression>("width", calls));
  // At this point the only call recorded is "stop minX", made on the expression being replaced.
  // Adding does not start anything; observing and updating wait for startExpressions.
  item->addExpression(std::make_shared<RecordingExpression>("minX", calls));  // replaces the first
  EXPECT_NE(item->expressionForKey("minX"), left);
  item->startExpressions();
  item->removeExpressionForKey("width");
  item->removeExpressionForKey("height");
  // Each expression observes before it updates, and minX is finished before width begins. Removing
  // height, which has no expression, adds no call.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop minX", "observe minX", "update minX", "observe width",
                                             "update width", "stop width"}));
  EXPECT_FALSE(item->expressionForKey("width"));
}

TEST_F(ItemKeysTest, AnItemAutoresizedWithAnotherFollowsItsEdgesAndSizeUntilReleased) {
  testing::ProjectWithItems project;
  const auto leader = CVNCGItem::createWithFrame<CVNCGItem>(Rect{{100, 50}, {200, 100}});
  const auto follower = CVNCGItem::createWithFrame<CVNCGItem>(Rect{{120, 40}, {180, 130}});
  for (const auto& item : {leader, follower}) {
    item->setProject(&project);
    project.add(item);
  }
  // This expression is unrelated to resizing and is there to survive the release below. It records
  // into the fixture's list, which outlives the items local to the test.
  follower->addExpression(std::make_shared<RecordingExpression>("opacity", calls_));
  follower->autoresizeWithItem(leader);
  ASSERT_TRUE(follower->expressionForKey("minX"));
  // The offsets are fixed when the link is made: 120 - 100 gives 20 for minX and 40 - 50 gives -10
  // for minY. A negative offset is still written after a plus sign.
  EXPECT_EQ(follower->expressionForKey("minX")->expressionString(), "$(" + leader->uniqueID() + ".minX) + 20.000000");
  EXPECT_EQ(follower->expressionForKey("minY")->expressionString(), "$(" + leader->uniqueID() + ".minY) + -10.000000");

  leader->setFrame(Rect{{0, 0}, {300, 150}});
  // Sizes keep their difference as well, 180 - 200 = -20 and 130 - 100 = 30. A leader of 300 by
  // 150 at the origin therefore gives 280 by 180 at (20, -10).
  EXPECT_EQ(follower->frame(), (Rect{{20, -10}, {280, 180}}));

  follower->autoresizeWithItem(nullptr);
  // Releasing removes just the four linked keys. The follower keeps the last frame it was given,
  // and moving the leader no longer reaches it.
  for (const char* key : {"minX", "minY", "width", "height"}) EXPECT_FALSE(follower->expressionForKey(key)) << key;
  EXPECT_TRUE(follower->expressionForKey("opacity"));
  leader->setFrame(Rect{{500, 500}, {10, 10}});
  EXPECT_EQ(follower->frame(), (Rect{{20, -10}, {280, 180}}));
}

TEST_F(ItemKeysTest, DefaultsNeverOverwriteAStoredValueAndPresetsRegisterAFade) {
  platform::UserDefaults& userDefaults = defaults_.userDefaults();
  // The end type is put in the user defaults before the store is built on them, so it counts as a
  // value already stored. Neither the built-in defaults nor the later registration of 9 may
  // replace the 3.
  userDefaults.setObject(Value(platform::Dictionary{{"CVNDefaultEndAnimationTypeKey", Value(3)}}), kCGItemDefaultsKey);
  CVNCGItemDefaults store(userDefaults);
  CVNCGItemDefaults::setSharedForTesting(&store);

  EXPECT_EQ(CVNCGItem::defaultValueForKey("CVNDefaultBeginAnimationTypeKey"), Value(1));
  EXPECT_EQ(CVNCGItem::defaultValueForKey("CVNDefaultEndAnimationTypeKey"), Value(3));
  CVNCGItem::registerDefaultValue(Value(9), "CVNDefaultEndAnimationTypeKey");
  EXPECT_EQ(CVNCGItem::defaultValueForKey("CVNDefaultEndAnimationTypeKey"), Value(3));

  // The last argument decides whether the value is written through. With false it can be read back
  // from the item defaults but is absent from the user defaults; with true it appears in both.
  CVNCGItem::setDefaultValue(Value(8), "CVNDefaultEndAnimationOptionKey", false);
  EXPECT_EQ(CVNCGItem::defaultValueForKey("CVNDefaultEndAnimationOptionKey"), Value(8));
  EXPECT_FALSE(userDefaults.dictionaryForKey(kCGItemDefaultsKey)->contains("CVNDefaultEndAnimationOptionKey"));
  CVNCGItem::setDefaultValue(Value(8), "CVNDefaultEndAnimationOptionKey", true);
  EXPECT_EQ(userDefaults.dictionaryForKey(kCGItemDefaultsKey)->at("CVNDefaultEndAnimationOptionKey"), Value(8));

  const auto item = CVNCGItem::create();
  item->applyDefaultAnimations();
  EXPECT_EQ(item->inAnimation()->type(), kBasicAnimationTypeFade);
  EXPECT_EQ(item->outAnimation()->type(), kBasicAnimationTypePush);
  EXPECT_EQ(item->outAnimation()->option(), 8);

  CVNCGItem::resetItemsDefaults();
  EXPECT_TRUE(CVNCGItem::defaultsDictionary().empty());
  EXPECT_TRUE(userDefaults.dictionaryForKey(kCGItemDefaultsKey)->empty());
  // The store is local to this test, so the shared pointer must be cleared before it goes out of
  // scope. The checks above are all EXPECTs, which do not end the test on failure, so this line is
  // still reached.
  CVNCGItemDefaults::setSharedForTesting(nullptr);
}

}  // namespace
}  // namespace graphics::items
