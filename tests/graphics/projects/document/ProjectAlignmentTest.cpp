// The editor's alignment actions: references chosen by the modifier keys,
// whole-number targets, group centring, no display mode, and one undo step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using testing::ProjectTest;

// An item that keeps fractional frames, so the truncation of targets shows.
class FractionalItem : public items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  // Handing the rect back untouched means that a whole-number origin in these tests comes from the
  // alignment action and not from the item's own rounding.
  foundation::Rect validRectWithRect(foundation::Rect rect) const override { return rect; }
};

constexpr EditorModifierFlags kCommand = kCommandKeyMask;
constexpr EditorModifierFlags kOption = kOptionKeyMask;
constexpr EditorModifierFlags kShift = kShiftKeyMask;

using Action = void (CVNCGProjectDocument::*)(EditorModifierFlags);

// Frames read back through the item's vertices may differ in the last bits.
void expectFramesNear(const std::vector<ItemRef>& items, const std::vector<foundation::Rect>& frames) {
  // Walks both lists by the same index, so frames needs at least as many entries as items, in the
  // same order.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const foundation::Rect frame = items[i]->frame();
    EXPECT_NEAR(frame.origin.x, frames[i].origin.x, 1e-9) << "item " << i;
    EXPECT_NEAR(frame.origin.y, frames[i].origin.y, 1e-9) << "item " << i;
    EXPECT_NEAR(frame.size.width, frames[i].size.width, 1e-9) << "item " << i;
    EXPECT_NEAR(frame.size.height, frames[i].size.height, 1e-9) << "item " << i;
  }
}

// Gives the tests a document with a known output size, from which the expected origins are worked
// out by hand. The document itself comes from the base fixture.
class ProjectAlignmentTest : public ProjectTest {
 protected:
  ProjectAlignmentTest() {
    // The second argument is 0 here. The areas quoted in the tests follow from 1920 x 1080, so
    // another size here would change the expected numbers.
    document_->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25, true));
  }

  // Adds and selects items with the given frames.
  std::vector<ItemRef> select(const std::vector<foundation::Rect>& frames) {
    std::vector<ItemRef> added;
    // One editing event, as in the editor: its end lets later changes of these items reach undo.
    document_->undoManager().beginUndoGrouping();
    for (const foundation::Rect& frame : frames) {
      auto item = items::CVNCGItem::createWithFrame<FractionalItem>(frame);
      document_->addItem(item);
      added.push_back(item);
    }
    document_->undoManager().endUndoGrouping();
    // Replaces the former selection, so a test can call select() again and act on the new items
    // alone while the earlier ones stay in the document.
    document_->setSelectedItems(added);
    // Cleared last, so the insertions are off the stack and a later canUndo() speaks for the
    // action under test.
    document_->clearUndoStack();
    return added;
  }
};

// One row of the table: an action, the keys held, the frames to start from and where they must
// end. frames and origins run in parallel, one origin for one frame.
struct EdgeCase {
  const char* name;
  Action action;
  EditorModifierFlags modifiers;
  std::vector<foundation::Rect> frames;
  // The x (or y) origin each item ends at.
  std::vector<double> origins;
  // True compares origin.x, false origin.y. The other axis is not compared.
  bool horizontal;
};

TEST_F(ProjectAlignmentTest, EdgeActionsPickTheirReferenceByTheKeysHeld) {
  // 1920 x 1080: title area (192, 54, 1536, 972), safe area (67.2, 37.8, 1785.6, 1004.4).
  const foundation::Rect a{{100.7, 10.5}, {50, 20}};
  // Spans x 10.9 to 110.9 and y 300.6 to 340.6. It has both the smallest left edge and the largest
  // right and top edges of the pair b and c.
  const foundation::Rect b{{10.9, 300.6}, {100, 40}};
  // Spans x 30.2 to 100.2 and y 20.2 to 50.2.
  const foundation::Rect c{{30.2, 20.2}, {70, 30}};
  // The target edge is cut to a whole number before the item's size is taken off. Two items to the
  // right: the largest edge 110.9 becomes 110, so b lands at 110 - 100 = 10 and c at 110 - 70 =
  // 40. Title area top: 54 + 972 = 1026, less 20 is 1006. Safe area top: 37.8 + 1004.4 = 1042.2
  // becomes 1042, less 20 is 1022. Y grows upwards, so top means the larger value.
  const std::vector<EdgeCase> cases{
      {"one item left to the title area", &CVNCGProjectDocument::alignLeft, 0, {a}, {192}, true},
      {"two items left to the smallest edge", &CVNCGProjectDocument::alignLeft, 0, {b, c}, {10, 10}, true},
      {"two items right to the largest edge", &CVNCGProjectDocument::alignRight, 0, {b, c}, {10, 40}, true},
      {"two items top to the largest edge", &CVNCGProjectDocument::alignTop, 0, {b, c}, {300, 310}, false},
      {"two items bottom to the smallest edge", &CVNCGProjectDocument::alignBottom, 0, {a, c}, {10, 10}, false},
      {"Option alone aligns with each other", &CVNCGProjectDocument::alignLeft, kOption, {b, c}, {10, 10}, true},
      {"Shift alone aligns with each other", &CVNCGProjectDocument::alignLeft, kShift, {b, c}, {10, 10}, true},
      {"Option-Shift without Command, one item: title area", &CVNCGProjectDocument::alignTop, kOption | kShift, {a}, {1006}, false},
      {"Command: title area", &CVNCGProjectDocument::alignLeft, kCommand, {b, c}, {192, 192}, true},
      {"Command-Shift: title area", &CVNCGProjectDocument::alignRight, kCommand | kShift, {a}, {1678}, true},
      {"Command-Option: safe area", &CVNCGProjectDocument::alignLeft, kCommand | kOption, {b, c}, {67, 67}, true},
      {"Command-Option: safe area top", &CVNCGProjectDocument::alignTop, kCommand | kOption, {a}, {1022}, false},
      {"Command-Option-Shift right: output width", &CVNCGProjectDocument::alignRight, kCommand | kOption | kShift,
       {b, c}, {1820, 1850}, true},
      {"Command-Option-Shift top: output height", &CVNCGProjectDocument::alignTop, kCommand | kOption | kShift,
       {b, c}, {1040, 1050}, false},
      {"Command-Option-Shift bottom: zero", &CVNCGProjectDocument::alignBottom, kCommand | kOption | kShift, {a},
       {0}, false},
  };
  for (const EdgeCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh document for the row keeps items of earlier rows out. The display mode set by the
    // fixture's constructor belonged to the replaced document, so it has to be set again.
    document_ = CVNCGProjectDocument::create();
    document_->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25, true));
    const std::vector<ItemRef> items = select(test.frames);
    (*document_.*test.action)(test.modifiers);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const foundation::Rect frame = items[i]->frame();
      EXPECT_DOUBLE_EQ(test.horizontal ? frame.origin.x : frame.origin.y, test.origins[i]) << "item " << i;
      // Aligning moves an item and must not resize it, even when its origin loses its fraction.
      EXPECT_EQ(frame.size, test.frames[i].size) << "item " << i;
    }
  }
}

TEST_F(ProjectAlignmentTest, CentringAveragesOnWholeNumbersOrCentresTheGroup) {
  // Centres 100.6 and 201.7: 100 + 201.7 truncates to 301, and 301 / 2 is 150.
  auto pair = select({{{90.6, 0}, {20, 10}}, {{181.7, 50}, {40, 10}}});
  document_->alignCenter();
  // The plain mean of 100.6 and 201.7 is 151.15, so 150 shows that the fractions are dropped while
  // summing and again in the division.
  EXPECT_DOUBLE_EQ(pair[0]->midX(), 150);
  EXPECT_DOUBLE_EQ(pair[1]->midX(), 150);

  // One item goes to the output's centre, truncated.
  document_->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1081, 25, true));
  // A height of 1081 puts the centre at 540.5, which makes the cut to 540 visible. The item's own
  // fraction, 7.5, does not survive in its centre.
  auto one = select({{{3, 7.5}, {30, 20}}});
  document_->alignMiddle();
  EXPECT_DOUBLE_EQ(one[0]->midY(), 540);
  // Vertical centring leaves x alone.
  EXPECT_DOUBLE_EQ(one[0]->x(), 3);

  // With Command the items spanning 100 to 300 move together by 760 in a 1920-wide output.
  auto group = select({{{100, 5}, {50, 10}}, {{220.5, 40}, {79.5, 10}}});
  // The group's centre is (100 + 300) / 2 = 200 and the output's is 960, which gives the shift of
  // 760. Both items get the same shift, so their spacing and the fraction in 220.5 are kept.
  document_->alignCenter(kCommand | kOption);
  EXPECT_DOUBLE_EQ(group[0]->x(), 860);
  EXPECT_DOUBLE_EQ(group[1]->x(), 980.5);
  EXPECT_DOUBLE_EQ(group[0]->y(), 5);

  // Vertically, from 5 to 50 in 1081 rows: offset 27.5 - 540.5 = -513.
  document_->alignMiddle(kCommand);
  // The offset is subtracted: 5 + 513 = 518 and 40 + 513 = 553. The horizontal move before it left
  // the y values at 5 and 40.
  EXPECT_DOUBLE_EQ(group[0]->y(), 518);
  EXPECT_DOUBLE_EQ(group[1]->y(), 553);
}

TEST_F(ProjectAlignmentTest, WithoutADisplayModeEveryReferenceIsZero) {
  // Takes away the mode the fixture set, so that the output size and the areas derived from it
  // fall back to zero.
  document_->setDisplayMode(nullptr);
  ASSERT_EQ(document_->displayMode(), nullptr);
  EXPECT_EQ(document_->titleAreaRect(), foundation::Rect{});
  auto items = select({{{40.5, 30}, {20, 10}}});
  document_->alignRight(kCommand | kOption);
  // The right edge goes to 0, so a 20 wide item starts at 0 - 20 = -20. Negative origins are
  // allowed.
  EXPECT_DOUBLE_EQ(items[0]->x(), -20);
  document_->alignMiddle();
  EXPECT_DOUBLE_EQ(items[0]->y(), -5);
  document_->alignCenter(kCommand);
  // The item lies from -20 to 0 after the first action, so the group's centre of -10 is moved by
  // 10 to reach 0.
  EXPECT_DOUBLE_EQ(items[0]->midX(), 0);
}

TEST_F(ProjectAlignmentTest, AnEmptySelectionChangesNothingAndOneUndoRestoresEveryFrame) {
  const std::vector<foundation::Rect> frames{{{10.9, 5}, {20, 10}}, {{30.2, 80}, {40, 10}}, {{500, 7}, {5, 5}}};
  auto items = select(frames);
  // Changing the selection can itself be undone, so the stack is cleared after it. Otherwise
  // canUndo() below could be true without any alignment.
  document_->selectNone();
  document_->clearUndoStack();
  const std::vector<Action> actions{&CVNCGProjectDocument::alignLeft,   &CVNCGProjectDocument::alignCenter,
                                    &CVNCGProjectDocument::alignRight,  &CVNCGProjectDocument::alignTop,
                                    &CVNCGProjectDocument::alignMiddle, &CVNCGProjectDocument::alignBottom};
  // Command takes the reference from the output and not from the selection, so it is the empty
  // selection that has to keep the frames in place.
  for (Action action : actions) (*document_.*action)(kCommand);
  expectFramesNear(items, frames);
  EXPECT_FALSE(document_->undoManager().canUndo());

  document_->setSelectedItems(items);
  document_->clearUndoStack();
  document_->alignCenter(kCommand);
  platform::UndoManager& undo = document_->undoManager();
  ASSERT_TRUE(undo.canUndo());
  undo.undo();
  expectFramesNear(items, frames);
  // Three items moved, yet one undo emptied the stack, so their changes were registered as a
  // single step.
  EXPECT_FALSE(undo.canUndo());
  undo.redo();
  // The group runs from 10.9 to 500 + 5 = 505 with its centre at 257.95. The shift is 960 - 257.95
  // = 702.05, which takes the first item to 712.95.
  EXPECT_NEAR(items[0]->x(), 10.9 + 960 - (10.9 + 505) / 2, 1e-9);
}

}  // namespace
}  // namespace graphics::projects
