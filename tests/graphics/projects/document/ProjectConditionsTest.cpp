// Start and stop conditions: offered by items, selected with undo, kept in
// the project file, told to the delegate, and deciding the project's end.
#include <gtest/gtest.h>

#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using items::CVNCondition;
using testing::ProjectTest;
using testing::TestTickerItem;

// Keeps what it is told of start and stop conditions in separate lists, so a message sent to the
// wrong method shows.
class ConditionDelegate : public CVNCGProjectDelegate {
 public:
  void CGProjectDocumentStartConditionValueChangedTo(CVNCGProjectDocument&, bool met) override {
    starts.push_back(met);
  }
  void CGProjectDocumentStopConditionValueChangedTo(CVNCGProjectDocument&, bool met) override { stops.push_back(met); }
  std::vector<bool> starts, stops;
};

class ProjectConditionsTest : public ProjectTest {
 protected:
  std::shared_ptr<TestTickerItem> ticker() {
    auto item = items::CVNCGItem::createWithFrame<TestTickerItem>({{0, 0}, {400, 40}});
    // A fixed ID lets a test find the same ticker again in a project read back from a file.
    item->setUniqueID("TICKER");
    item->setDisplayName("Ticker");
    return item;
  }
};

TEST_F(ProjectConditionsTest, ItemsOfferConditionsAndRemovingTheSelectedOneSelectsNone) {
  // The none condition is on offer even without items, so the list is not empty and a selection
  // can fall back to it.
  EXPECT_EQ(document_->possibleStartConditions(), std::vector{CVNCondition::noneCondition()});
  EXPECT_EQ(document_->selectedStartCondition(), CVNCondition::noneCondition());
  auto item = ticker();
  document_->addItem(item);
  // The none condition and the ticker's running condition.
  ASSERT_EQ(document_->possibleStartConditions().size(), 2u);
  document_->setSelectedStartCondition(item->running());
  document_->undoManager().undo();
  EXPECT_EQ(document_->selectedStartCondition(), CVNCondition::noneCondition());
  document_->undoManager().redo();
  EXPECT_EQ(document_->selectedStartCondition(), item->running());

  // The condition goes away with the item that offers it, and the selection must not keep pointing
  // at it.
  document_->removeItems({item});
  EXPECT_EQ(document_->selectedStartCondition(), CVNCondition::noneCondition());
  EXPECT_EQ(document_->possibleStartConditions().size(), 1u);
}

TEST_F(ProjectConditionsTest, AStoredConditionEqualToAnOfferedOneSelectsThatOne) {
  auto item = ticker();
  document_->addItem(item);
  document_->setSelectedStartCondition(item->running());
  document_->setSelectedStopCondition(item->running());
  const auto data = document_->dataOfType(kXMLCGProjectType);
  ASSERT_TRUE(data.ok());
  EXPECT_NE(data->find("<startCondition>"), std::string::npos);

  auto read = CVNCGProjectDocument::create();
  ASSERT_TRUE(read->readFromData(*data, kXMLCGProjectType).ok());
  auto readTicker = std::dynamic_pointer_cast<TestTickerItem>(read->itemWithUniqueID("TICKER"));
  ASSERT_NE(readTicker, nullptr);
  // Compared with the condition of the ticker that was read, not of the one written. The stored
  // condition has to be matched to the live one, or later changes of the new ticker would not
  // reach the selection.
  EXPECT_EQ(read->selectedStartCondition(), readTicker->running());
  EXPECT_EQ(read->selectedStopCondition(), readTicker->running());
  // Still two: the stored condition was matched and not added as a third.
  EXPECT_EQ(read->possibleStartConditions().size(), 2u);
  // Writing the project that was read must give the same data, so nothing is lost or reordered on
  // the way.
  EXPECT_EQ(read->dataOfType(kXMLCGProjectType).value(), *data);
}

TEST_F(ProjectConditionsTest, OnlyTheSelectedConditionsReachTheDelegate) {
  ConditionDelegate delegate;
  document_->setDelegate(&delegate);
  auto item = ticker();
  document_->addItem(item);
  document_->setSelectedStartCondition(item->running());
  // Hiding the ticker is what makes its running condition true.
  item->setIsHidden(true);
  drainMainQueue();
  EXPECT_EQ(delegate.starts, std::vector<bool>{true});
  // The same condition could serve as a stop condition, but it is not selected as one, so nothing
  // is reported there.
  EXPECT_TRUE(delegate.stops.empty());
  // The delegate is a local variable and ends before the fixture's document, so it is detached
  // first.
  document_->setDelegate(nullptr);
}

TEST_F(ProjectConditionsTest, AtTheEndAMetStartConditionRestartsAndAnUnmetOneWaits) {
  auto item = ticker();
  item->setStayForever(false);
  item->setHoldDuration(2);
  document_->addItem(item);
  document_->updateProjectDuration();
  document_->setSelectedStartCondition(item->running());

  // Hidden means that the condition is met before the project reaches its end.
  item->setIsHidden(true);
  document_->setPlaybackStatus(ProjectPlaybackStatus::Playing);
  // 2.5 is past the two-second end. The start condition is met, so the project goes back to 0 and
  // plays on although no loop was set.
  document_->setCurrentTimeScrubInMovies(2.5, false);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Playing));
  EXPECT_DOUBLE_EQ(document_->currentTime(), 0);

  // Shown again, the ticker no longer meets the condition, and the same step past the end now
  // leaves the project waiting for it.
  item->setIsHidden(false);
  document_->setCurrentTimeScrubInMovies(2.5, false);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Waiting));
}

}  // namespace
}  // namespace graphics::projects
