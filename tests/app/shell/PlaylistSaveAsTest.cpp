// Save As of a playlist that a node plays: the window, the node and the rows
// stay one playlist although Save As gave it and its rows new unique IDs.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/PlaylistDocumentController.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/app/playlist/FakePlaylistNodeControl.h"
#include "tests/app/shell/HeadlessPlaylistWindow.h"
#include "tests/app/shell/ScriptedDocumentPanels.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using app_testing::nodeStatus;

class PlaylistSaveAsTest : public ::testing::Test {
 protected:
  PlaylistSaveAsTest() {
    platform::RunLoop::main().attachCurrentThread();
    documents_.setPlaylistWindowFactory([this](const app::PlaylistDocumentController::DocumentPtr& document) {
      window_ = std::make_shared<app_testing::HeadlessPlaylistWindow>(document, nodes_);
      return window_;
    });
    documents_.setDocumentPanels(&panels_);
    // Node A plays row 1 of the playlist it was sent, which it reports locked.
    nodes_.statuses["A"] = playing(1, app_testing::kPlaylistID, "r1");
    nodes_.nodePlaylists["A"] = {"r0", "r1", "r2"};
    document_ = app_testing::makeDocument(3, false);
    EXPECT_TRUE(documents_.addDocument(document_).ok());
    window().lockedClipsChanged("A", nodes_.statuses["A"]);
  }

  static platform::Dictionary playing(int row, const std::string& playlist, const std::string& lockedClip) {
    platform::Dictionary status = nodeStatus("PLAYING", row, 10.0, playlist);
    status[nodes::kNodeStatusLockedClipsKey] = platform::Value(platform::Array{platform::Value(lockedClip)});
    return status;
  }
  app::PlaylistWindowController& window() { return window_->controller(); }
  std::vector<bool> locks() const {
    std::vector<bool> locked;
    for (const auto& item : document_->playlist()) locked.push_back(item->locked());
    return locked;
  }
  std::vector<std::int32_t> rowStatuses() const {
    std::vector<std::int32_t> statuses;
    for (const auto& row : window_->view().last.rows) statuses.push_back(row.status);
    return statuses;
  }

  platform::UserDefaults defaults_{std::filesystem::path()};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
  std::shared_ptr<foundation::RecordingAlertPresenter> alerts_ = std::make_shared<foundation::RecordingAlertPresenter>();
  foundation::ScopedAlertPresenter alertOverride_{alerts_};
  testing_support::TemporaryDirectory folder_;
  app_testing::FakePlaylistNodeControl nodes_;
  app_testing::ScriptedPanels panels_;
  app::PlaylistDocumentController documents_;
  std::shared_ptr<app_testing::HeadlessPlaylistWindow> window_;
  std::shared_ptr<nodes::VideoPlaylistDocument> document_;
};

TEST_F(PlaylistSaveAsTest, TheNodeLearnsTheNewPlaylistIDAndItsReportsStillFindTheRows) {
  ASSERT_THAT(locks(), ElementsAre(false, true, false));
  nodes_.takeCommands();
  panels_.fileName = folder_.path() / "Evening News";

  ASSERT_TRUE(documents_.saveDocumentAs(document_));

  const std::string renewed = document_->uniqueID();
  ASSERT_NE(renewed, app_testing::kPlaylistID);
  EXPECT_EQ(window_->view().last.title, "Evening News");
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("setuniqueid A " + renewed));
  EXPECT_TRUE(document_->dirtyOnNodeA()) << "the next start must send the rows with their new IDs";

  // The node now reports the new playlist ID with the rows it was sent before.
  nodes_.statuses["A"] = playing(1, renewed, "r1");
  window().playlistUniqueIDDidChange("A", nodes_.statuses["A"]);
  window().playlistDidChange("A");
  window().clipPositionDidChange("A", nodes_.statuses["A"]);
  EXPECT_THAT(nodes_.commands, IsEmpty()) << "the rows were refilled from the node";
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 3, 0));
  EXPECT_EQ(window_->view().last.itemElapsed, "00:00:10:00");
  EXPECT_EQ(window_->view().last.onAirRow, 1);

  // The next clip: the lock moves with it, and no row keeps a stale one.
  nodes_.statuses["A"] = playing(2, renewed, "r2");
  window().lockedClipsChanged("A", nodes_.statuses["A"]);
  window().playbackStatusDidChange("A", nodes_.statuses["A"]);
  EXPECT_THAT(locks(), ElementsAre(false, false, true));
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0, 3));
  EXPECT_TRUE(window().editor().writeRowsForDrag({0}).has_value());
  EXPECT_THAT(alerts_->alerts(), IsEmpty());

  // A skip names the clip the way the node knows it.
  window().skipToPreviousButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("play A r2"));

  // The node has the new ID: the former one is another playlist again (its
  // file may play from another window).
  window().playbackStatusDidChange("A", playing(0, app_testing::kPlaylistID, "r0"));
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0, 3));
}

TEST_F(PlaylistSaveAsTest, ANodeWithAnotherPlaylistIsLeftAlone) {
  nodes_.statuses["A"] = playing(-1, "another", "x");
  nodes_.takeCommands();
  panels_.fileName = folder_.path() / "Morning.vzplaylist";
  ASSERT_TRUE(documents_.saveDocumentAs(document_));
  EXPECT_EQ(window_->view().last.title, "Morning");
  EXPECT_THAT(nodes_.commands, IsEmpty());
  EXPECT_FALSE(document_->dirtyOnNodeA());
}

}  // namespace
