// Editing a project: the items list and its undo names, stacking order,
// pause frames, coalesced property changes, the thumbnail redraw, and
// expressions that read a removed item.
#include <gtest/gtest.h>

#include "platform/gpu/Device.h"
#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/CVNCGSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using testing::ProjectTest;

// A text item that counts how often it was laid out again.
class TestTextItem : public items::CVNCGItem, public items::ProjectTextItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string text() const override { return text_; }
  std::string defaultText() const override { return {}; }
  // Stores the text without counting a rebuild, so the counter shows just the calls made to
  // rebuildTextField().
  void setText(const std::string& text, bool = true) override { text_ = text; }
  void rebuildTextField() override { ++rebuilds; }
  std::string text_;
  int rebuilds = 0;
};

// An output renderer drawing '2vuy' frames on `device`.
class OutputRenderer : public ProjectRenderer {
 public:
  explicit OutputRenderer(std::shared_ptr<platform::gpu::Device> device)
      : device_(std::move(device)) {}
  std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode() const override { return nullptr; }
  std::uint32_t outputPixelFormat() const override { return platform::media::kPixelFormat422YpCbCr8; }
  std::shared_ptr<platform::gpu::Device> device() const override { return device_; }
  void setIsPaused(bool) override {}
  // Unlike an editor preview, this renderer stands for a real output.
  bool dataSourceIsEditorPreview() const override { return false; }
  platform::media::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }

 private:
  const std::shared_ptr<platform::gpu::Device> device_;
};

// Builds stacks of items with one-letter names, so that an order or a selection can be compared as
// a short string.
class ProjectEditingTest : public ProjectTest {
 protected:
  // Items P, Q, R, S, P at the back.
  void addFourItems() {
    for (const char* name : {"P", "Q", "R", "S"}) {
      auto item = image(name);
      named_[name] = item;
      document_->addItem(item);
    }
    // The insertions are taken off the stack, so the first undo of a test reverts what the test
    // did and not the setup.
    document_->clearUndoStack();
  }

  // Joins the names from back to front, the order of items(): "PQRS" has S in front.
  std::string order() const {
    std::string names;
    for (const ItemRef& item : document_->items()) names += item->displayName();
    return names;
  }

  // Joins the names in the order of selectedItems(), which runs from front to back and so the
  // other way round from order().
  std::string selection() const {
    std::string names;
    for (const ItemRef& item : document_->selectedItems()) names += item->displayName();
    return names;
  }

  platform::UndoManager& undo() { return document_->undoManager(); }

  // Refilled by addFourItems(), so after a second call the names lead to the new items.
  std::map<std::string, ItemRef> named_;
};

TEST_F(ProjectEditingTest, ItemsRunBackToFrontWithTheirUndoNames) {
  EXPECT_EQ(document_->filePath(), "Unsaved Document");
  EXPECT_EQ(document_->title(), "Untitled Project");
  // The length of a UUID in its usual text form, 32 digits and 4 hyphens.
  EXPECT_EQ(document_->uniqueID().size(), 36u);
  EXPECT_EQ(document_->displayNameWithStartIfUnsaved(), "Untitled");
  std::vector<std::string> titles;
  auto token = document_->observeKey("displayNameWithStartIfUnsaved",
                                     [&](const platform::Value&, const platform::Value& now) {
                                       titles.push_back(*now.string());
                                     });
  addFourItems();
  EXPECT_EQ(document_->displayNameWithStartIfUnsaved(), "Untitled*");
  // Four insertions give one notice, because the shown name changes with the first and stays the
  // same after it.
  EXPECT_EQ(titles, std::vector<std::string>{"Untitled*"});
  EXPECT_EQ(order(), "PQRS");
  // Here index 0 is the front item, the opposite end from items(). An index past the last item
  // gives null.
  EXPECT_EQ(document_->itemAtIndex(0)->displayName(), "S");
  EXPECT_EQ(document_->itemAtIndex(4), nullptr);

  // The index counts from the back, so the new items go in just above P. The list itself runs from
  // front to back, so Y ends up in front of X.
  document_->insertItems({image("Y"), image("X")}, 1);
  EXPECT_EQ(order(), "PXYQRS");
  EXPECT_EQ(undo().undoActionName(), "Insert Multiple Items");
  undo().undo();
  EXPECT_EQ(order(), "PQRS");

  document_->removeItems({named_["Q"]});
  EXPECT_EQ(undo().undoActionName(), "Remove 'Q'");
  undo().undo();
  EXPECT_EQ(order(), "PQRS");

  // Nothing to insert or remove registers nothing.
  const bool couldUndo = undo().canUndo();
  document_->insertItemsAtIndexes({}, {});
  document_->removeItemsAtIndexes({});
  // Compared with the earlier value and not with false, since the steps above may have left
  // something to undo.
  EXPECT_EQ(undo().canUndo(), couldUndo);
}

TEST_F(ProjectEditingTest, ReplacingSelectsTheNewItemAndRemovingTheCaptionItemClearsIt) {
  addFourItems();
  document_->setClosedCaptionItem(named_["R"]);
  auto replacement = image("T");
  // The new item takes the place of the old one in the stack, is selected, and does not inherit
  // the role of caption item.
  document_->replaceItem(named_["R"], replacement);
  EXPECT_EQ(order(), "PQTS");
  EXPECT_EQ(selection(), "T");
  EXPECT_EQ(document_->closedCaptionItem(), nullptr);
  undo().undo();
  EXPECT_EQ(order(), "PQRS");
  // The caption item was cleared as part of the replacement, so the same single undo brings it
  // back.
  EXPECT_EQ(document_->closedCaptionItem(), named_["R"]);
}

TEST_F(ProjectEditingTest, SelectionCountsFrontToBackAndItemIndexesBackToFront) {
  addFourItems();
  // Selection indexes count from the front: 0 is S and 2 is Q.
  document_->setSelectionIndexes({0, 2});
  EXPECT_EQ(selection(), "SQ");
  // The same two items counted from the back: Q is 1 and S is 3. With four items the two ways of
  // counting add up to 3.
  EXPECT_EQ(document_->selectedItemsIndexes(), (std::vector<std::size_t>{1, 3}));
  document_->setSelectedItemsIndexes({0});
  EXPECT_EQ(document_->selectionIndexes(), std::vector<std::size_t>{3});
  // Previous moves towards the front, from P at 3 to Q at 2.
  document_->selectPrevious();
  EXPECT_EQ(selection(), "Q");
  document_->selectNext();
  // The first call reaches P, the last in the list. The second has nowhere to go and must stay
  // there, without wrapping round to S.
  document_->selectNext();
  EXPECT_EQ(selection(), "P");
  // With true the item joins the selection. The result is in stacking order, R before P, and not
  // in the order of selecting.
  document_->selectItem(named_["R"], true);
  EXPECT_EQ(selection(), "RP");
  document_->deselectItem(named_["P"]);
  document_->deleteSelectedItems();
  EXPECT_EQ(order(), "PQS");
}

TEST_F(ProjectEditingTest, StackingMovesFollowTheTargetRule) {
  struct Case {
    const char* name;
    std::vector<const char*> selected;
    std::function<void(CVNCGProjectDocument&)> action;
    const char* result;
  };
  // Items moved together keep their order among themselves: Q and R go to the front as QR, which
  // gives PSQR. P is already at the back, so sending it backward leaves the order as it was.
  const Case cases[] = {
      {"Q and R to the front", {"Q", "R"}, [](CVNCGProjectDocument& d) { d.bringToFrontAction(); }, "PSQR"},
      {"S to the back", {"S"}, [](CVNCGProjectDocument& d) { d.sendToBackAction(); }, "SPQR"},
      {"R forward", {"R"}, [](CVNCGProjectDocument& d) { d.bringForwardAction(); }, "PQSR"},
      {"R backward", {"R"}, [](CVNCGProjectDocument& d) { d.sendBackwardAction(); }, "PRQS"},
      {"P backward stays", {"P"}, [](CVNCGProjectDocument& d) { d.sendBackwardAction(); }, "PQRS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document and new items for the case, so neither order nor undo steps carry over.
    document_ = CVNCGProjectDocument::create();
    addFourItems();
    ItemList selected;
    for (const char* name : c.selected) selected.push_back(named_[name]);
    document_->setSelectedItems(selected);
    const std::string selectedBefore = selection();
    c.action(*document_);
    EXPECT_EQ(order(), c.result);
    EXPECT_EQ(selection(), selectedBefore);
    // Checked for the case that changes nothing too, so that move also registers its step.
    EXPECT_EQ(undo().undoActionName(), "Reorder Items");
    // Empties the selection first, so that the comparison after the undo proves that undoing
    // restores the selection along with the order.
    document_->selectNone();
    undo().undo();
    EXPECT_EQ(order(), "PQRS");
    EXPECT_EQ(selection(), selectedBefore);
  }
}

TEST_F(ProjectEditingTest, PropertyChangesOfOneGroupBecomeOneNamedAction) {
  addFourItems();
  const ItemRef& p = named_["P"];
  const ItemRef& q = named_["Q"];

  // The group stands for one editing event. Changes inside it are gathered and registered as one
  // step.
  undo().beginUndoGrouping();
  p->setBeginTime(1);
  p->setBeginTime(2);
  q->setBeginTime(3);
  undo().endUndoGrouping();
  // The three changes concern the same property, so the step can carry its name.
  EXPECT_EQ(undo().undoActionName(), "Change Delay");
  undo().undo();
  // Back to 0, the value before the group, and not to the 1 set in between.
  EXPECT_DOUBLE_EQ(p->beginTime(), 0);
  EXPECT_DOUBLE_EQ(q->beginTime(), 0);
  undo().redo();
  // Redo goes straight to the last value of the group.
  EXPECT_DOUBLE_EQ(p->beginTime(), 2);

  undo().beginUndoGrouping();
  p->setIsLocked(true);
  q->setIsHidden(true);
  // Returns the lock to its first value within the group. The step still covers two kinds of
  // property, so it gets the general name "Change".
  p->setIsLocked(false);
  undo().endUndoGrouping();
  EXPECT_EQ(undo().undoActionName(), "Change");
  undo().undo();
  EXPECT_FALSE(p->isLocked());
  EXPECT_FALSE(q->isHidden());

  // A change of an item inserted in the same group is undone by its removal.
  undo().beginUndoGrouping();
  auto added = image("New");
  document_->addItem(added);
  added->setIsLocked(true);
  undo().endUndoGrouping();
  // The insertion names the step, and the later change of the lock adds nothing to it.
  EXPECT_EQ(undo().undoActionName(), "Insert 'New'");
  undo().undo();
  EXPECT_EQ(order(), "PQRS");
  // Undoing took the item out of the project but did not touch its lock, so a change made after
  // inserting stays with the item.
  EXPECT_TRUE(added->isLocked());

  // Items that ask for it are left out of undo.
  p->setIgnoreUndoChanges(true);
  // The top name is noted first, since a newly registered change would replace it.
  const std::string before = undo().undoActionName();
  p->setIsHidden(true);
  EXPECT_EQ(undo().undoActionName(), before);
}

TEST_F(ProjectEditingTest, TheThumbnailIsRedrawnHalfASecondAfterEditingPauses) {
  // Must outlive the override made from it, hence the order of the two declarations.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  addFourItems();
  // Lets the work queued by the insertions finish before the flag is cleared, so it cannot set the
  // flag again later.
  drainMainQueue();
  document_->clearPreviewDirtyFlag();
  named_["P"]->setIsLocked(true);
  // 400 milliseconds after the edit is short of the half second, so the flag must stay clear.
  clock.advance(std::chrono::milliseconds(400));
  drainMainQueue();
  EXPECT_FALSE(document_->isPreviewDirty());
  // 400 + 100 = 500 milliseconds, exactly the delay, and that is enough.
  clock.advance(std::chrono::milliseconds(100));
  drainMainQueue();
  EXPECT_TRUE(document_->isPreviewDirty());
}

TEST_F(ProjectEditingTest, PauseFramesStaySortedAndTheToggleReachesHalfASecond) {
  document_->addPauseFrame(CVNPauseFrame("B", 5));
  document_->addPauseFrame(CVNPauseFrame("A", 1));
  // The name holds the frame's own name and its time with two decimals.
  EXPECT_EQ(undo().undoActionName(), "Insert A 1.00");
  document_->addPauseFrame(CVNPauseFrame("B2", 5));
  std::string names;
  for (const CVNPauseFrame& pause : document_->pauseFrames()) names += *pause.displayName();
  // Sorted by time whatever the order of adding. B and B2 share the time 5, and the one added
  // later comes after.
  EXPECT_EQ(names, "ABB2");
  // Both searches leave out a frame at the given time itself: from 1 the next is B and not A, from
  // 5 the one before is A.
  EXPECT_EQ(document_->pauseFrameGreaterThanTime(1)->displayName(), "B");
  EXPECT_EQ(document_->pauseFrameLessThanTime(5)->displayName(), "A");

  struct Case {
    double existing;
    std::size_t countAfter;
  };
  // The current time is 10. Frames at 10.4 and 9.6 are 0.4 away and are removed. The one at 10.6
  // is too far, so a second frame is added. At 9.5 the distance is exactly 0.5, which no longer
  // counts as near.
  for (const Case& c : {Case{10.4, 0}, Case{10.6, 2}, Case{9.5, 2}, Case{9.6, 0}}) {
    SCOPED_TRACE(c.existing);
    auto document = CVNCGProjectDocument::create();
    document->addPauseFrame(CVNPauseFrame("Existing", c.existing));
    document->setCurrentTime(10.0);
    document->addOrRemovePauseFrameAtCurrentTime();
    EXPECT_EQ(document->pauseFrames().size(), c.countAfter);
    if (c.countAfter == 0) {
      EXPECT_EQ(document->undoManager().undoActionName(), "Remove 'Existing'");
    }
  }
  document_->setCurrentTime(0);
  document_->addOrRemovePauseFrameAtCurrentTime();
  // At time 0 no frame is near, the closest being A at 1, and yet none is added: the count stays
  // at three.
  EXPECT_EQ(document_->pauseFrames().size(), 3u);
}

TEST_F(ProjectEditingTest, RemovedItemsStopFeedingTheExpressionsOfOthers) {
  auto source = image("Source", {{0, 0}, {200, 50}});
  source->setUniqueID("SOURCE-ID");
  auto follower = image("Follower");
  // The expression gets the item it drives, the key it sets and the project in which it looks up
  // other items by ID.
  auto expression = items::CVNExpression::initWithObject(follower, "minX", document_.get());
  // Set before either item is in the project. The value is read below, after source and follower
  // have both been added.
  expression->setExpressionString("$(SOURCE-ID.width) + 10");
  follower->addExpression(expression);
  document_->addItem(source);
  document_->addItem(follower);
  // 200 + 10. The change to 250 below must reach the follower without another call, which gives
  // 260.
  EXPECT_DOUBLE_EQ(follower->minX(), 210);
  source->setWidth(250);
  EXPECT_DOUBLE_EQ(follower->minX(), 260);

  // One user action: the removal and what it makes the follower do.
  undo().beginUndoGrouping();
  document_->removeItems({source});
  undo().endUndoGrouping();
  // A reference to an item that is gone counts as 0, so 0 + 10 is left.
  EXPECT_DOUBLE_EQ(follower->minX(), 10);
  // The removed item is still alive through this pointer. Changing it must no longer move the
  // follower.
  source->setWidth(300);
  EXPECT_DOUBLE_EQ(follower->minX(), 10);

  undo().undo();
  // The source comes back with the width it was given while removed, so the follower gets 300 + 10
  // and not the earlier 260.
  EXPECT_DOUBLE_EQ(follower->minX(), 310);
}

TEST_F(ProjectEditingTest, TheFormatAndSourcesFollowTheDocument) {
  const auto before = document_->displayMode();
  document_->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1280, 1280, 720, 50, false));
  EXPECT_EQ(document_->displaySize(), (foundation::Size{1280, 720}));
  undo().undo();
  // Compared by content, so the undo may bring back an equal mode in another object.
  EXPECT_TRUE(document_->displayMode()->isEqualTo(*before));

  auto source = std::make_shared<items::CVNCGSource>();
  document_->addSource(source);
  EXPECT_EQ(source->CGProject(), document_.get());
  EXPECT_EQ(document_->sources().size(), 1u);
  // This pointer keeps the source alive after the project is gone, so its link back to the project
  // can be checked.
  auto kept = std::make_shared<items::CVNCGSource>();
  document_->addSource(kept);
  document_->removeSource(source);
  EXPECT_EQ(source->CGProject(), nullptr);
  // A closing project lets go of the sources it lists.
  document_.reset();
  // Without this the source would hold a pointer to a destroyed project.
  EXPECT_EQ(kept->CGProject(), nullptr);
}

// A movie makes its clips for the device its item has: items must have the
// renderer's before they are drawn, whether they came before it or after.
TEST_F(ProjectEditingTest, ItemsTakeTheRenderersDeviceAndFormatWhetherTheyCameBeforeItOrAfter) {
  // Skips the test where no GPU device can be had, because the check needs a real one.
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto early = image("Early");
  document_->addItem(early);
  document_->setCGCompositionRenderer(std::make_shared<OutputRenderer>(device));
  const auto late = image("Late");
  document_->addItem(late);
  for (const auto& item : {early, late}) {
    SCOPED_TRACE(item->displayName());
    // The early item gets the device when the renderer is set, the late one when it is added to a
    // project that has the renderer.
    EXPECT_EQ(item->renderer().device(), device);
    EXPECT_EQ(item->renderer().outputPixelFormat(), platform::media::kPixelFormat422YpCbCr8);
  }
}

TEST_F(ProjectEditingTest, SmilesRebuildTheTextsThatNameThem) {
  auto headline = items::CVNCGItem::create<TestTextItem>();
  // Written straight into the field before the item is added, so no setter is involved and the
  // counter starts at 0.
  headline->text_ = "Weather :sun: today";
  auto other = items::CVNCGItem::create<TestTextItem>();
  other->text_ = "Sport :ball:";
  document_->addItem(headline);
  document_->addItem(other);

  auto sun = image(":sun:");
  document_->addSmile(sun);
  EXPECT_EQ(document_->smileNamed(":sun:"), sun);
  // Adding the smile lays out again the text that contains its name and leaves the other alone.
  EXPECT_EQ(headline->rebuilds, 1);
  EXPECT_EQ(other->rebuilds, 0);

  // Renaming touches two groups of texts: those with the old name, which lose the picture, and
  // those with the new name, which gain it. So both counters go up by one.
  document_->setAliasForSmile(":ball:", sun);
  EXPECT_EQ(document_->smileNamed(":sun:"), nullptr);
  EXPECT_EQ(document_->smileNamed(":ball:"), sun);
  EXPECT_EQ(headline->rebuilds, 2);
  EXPECT_EQ(other->rebuilds, 1);
  undo().undo();
  EXPECT_EQ(sun->displayName(), ":sun:");

  // A smile's baseline moves the texts it stands in.
  sun->setBaselineOffset(3);
  // The count was 2 after the renaming. Undoing the renaming made it 3 and the new baseline makes
  // it 4.
  EXPECT_EQ(headline->rebuilds, 4);
  document_->removeSmile(sun);
  EXPECT_TRUE(document_->smilesArray().empty());
}

TEST_F(ProjectEditingTest, MetadataNeedsKeyAndValueAndPublishedItemsFollowTheFlag) {
  // An empty value or an empty key is refused with false, and the metadata stays as it was.
  EXPECT_FALSE(document_->setMetadataObject(platform::Value(), "key"));
  EXPECT_FALSE(document_->setMetadataObject("value", ""));
  EXPECT_TRUE(document_->metadata().empty());
  EXPECT_TRUE(document_->setMetadataObject("value", "key"));
  EXPECT_EQ(document_->metadataForKey("key"), platform::Value("value"));

  addFourItems();
  named_["Q"]->setIsPublished(true);
  EXPECT_EQ(document_->publishedItemWithUniqueID(named_["Q"]->uniqueID()), named_["Q"]);
  // This index counts published items alone, so Q is at 0 although P lies behind it in the stack.
  // Past the last one the result is null.
  EXPECT_EQ(document_->publishedItemWithIndex(0), named_["Q"]);
  EXPECT_EQ(document_->publishedItemWithIndex(1), nullptr);
  named_["Q"]->setIsPublished(false);
  // Clearing the flag takes the item off the list by itself, while the item stays in the project.
  EXPECT_TRUE(document_->publishedItems().empty());
}

}  // namespace
}  // namespace graphics::projects
