// A playlist window whose node holds the playlist's unique ID with other rows
// (fewer after an A/B block, more, or in another order) shows the rows its
// file holds, before and after Save, and sends them to the node at the next
// start: a node's copy never replaces what the operator saved.

#include <filesystem>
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
using ::testing::HasSubstr;
using app_testing::nodeStatus;

struct NodeCopy {
  const char* name;
  std::vector<int> rows;  // the document's rows the node holds, in its order; 9 is a row the document lacks
};

const NodeCopy kNodeCopies[] = {
    {"fewer rows", {1}},
    {"more rows", {0, 1, 2, 9}},
    {"reordered rows", {2, 0, 1}},
};

class PlaylistRowsAgainstNodeCopyTest : public ::testing::Test {
 protected:
  PlaylistRowsAgainstNodeCopyTest() {
    platform::RunLoop::main().attachCurrentThread();
    documents_.setPlaylistWindowFactory([this](const app::PlaylistDocumentController::DocumentPtr& document) {
      window_ = std::make_shared<app_testing::HeadlessPlaylistWindow>(document, nodes_);
      return window_;
    });
    documents_.setDocumentPanels(&panels_);
  }

  void saveAs(const std::string& name) {
    panels_.fileName = folder_.path() / name;
    ASSERT_TRUE(documents_.saveDocumentAs(document_));
    path_ = *document_->fileURL();
  }

  // Node A holds `copy` of the rows as they are now, under `playlistID`.
  void nodeHolds(const NodeCopy& copy, const std::vector<std::string>& rowIDs, const std::string& playlistID) {
    std::vector<std::string> held;
    for (int row : copy.rows) held.push_back(row < static_cast<int>(rowIDs.size()) ? rowIDs[row] : "elsewhere");
    nodes_.nodePlaylists["A"] = held;
    nodes_.statuses["A"] = nodeStatus("STOPPED", -1, 0.0, playlistID);
    nodes_.statuses["A"][nodes::kNodeStatusCueModeKey] = platform::Value(true);
  }

  // Every report a node sends when its playlist changed.
  void nodeReports() {
    auto& window = window_->controller();
    const platform::Dictionary& status = nodes_.statuses["A"];
    window.playlistUniqueIDDidChange("A", status);
    window.playlistDidChange("A");
    window.playbackStatusDidChange("A", status);
    window.clipPositionDidChange("A", status);
  }

  std::vector<std::string> rowIDs() const {
    std::vector<std::string> ids;
    for (const auto& row : document_->playlist()) ids.push_back(row->playbackUniqueID().value_or(""));
    return ids;
  }

  // The window's rows and the file's, by name and playback ID.
  void expectWindowShowsTheFile(const std::string& when) {
    SCOPED_TRACE(when);
    nodes::VideoPlaylistDocument file;
    ASSERT_TRUE(file.readFromURL(path_, nodes::kVideoPlaylistDocumentType).ok());
    std::vector<std::string> fileNames, fileIDs, shownNames;
    for (const auto& row : file.playlist()) {
      fileNames.push_back(row->displayName());
      fileIDs.push_back(row->playbackUniqueID().value_or(""));
    }
    for (const auto& row : window_->view().last.rows) shownNames.push_back(row.name);
    EXPECT_EQ(fileNames.size(), 3u);
    EXPECT_EQ(shownNames, fileNames);
    EXPECT_EQ(rowIDs(), fileIDs);
    EXPECT_EQ(document_->cueMode(), file.cueMode()) << "the node's modes are not the document's";
  }

  void expectSaveKeepsTheRows() {
    ASSERT_TRUE(documents_.saveDocument(document_));
    EXPECT_FALSE(window_->view().last.edited);
    expectWindowShowsTheFile("after Save");
    nodeReports();
    EXPECT_FALSE(window_->view().last.edited) << "the node's reports mark nothing changed";
  }

  // The next start sends the document's rows in full, not the node's copy.
  void expectPlaySendsTheRows() {
    nodes_.takeCommands();
    window_->playButtonPushed();
    EXPECT_THAT(nodes_.takeCommands(), Contains(HasSubstr("send ")));
    EXPECT_TRUE(document_->dirtyOnNodeA());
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
  std::filesystem::path path_;
};

// Save As gives the node the new ID; the node still holds the rows it had.
TEST_F(PlaylistRowsAgainstNodeCopyTest, AfterSaveAs) {
  for (const NodeCopy& copy : kNodeCopies) {
    SCOPED_TRACE(copy.name);
    nodes_.statuses.clear();
    nodes_.nodePlaylists.clear();
    document_ = app_testing::makeDocument(3, false);
    nodeHolds(copy, rowIDs(), app_testing::kPlaylistID);
    ASSERT_TRUE(documents_.addDocument(document_).ok());
    saveAs(std::string("My Show ") + copy.name);
    nodeHolds(copy, {"r0", "r1", "r2"}, document_->uniqueID());
    nodeReports();
    expectWindowShowsTheFile("after Save As");
    expectSaveKeepsTheRows();
    expectPlaySendsTheRows();
    documents_.closeDocument(*document_);
  }
}

// An A/B run leaves node A with its block under the playlist's ID; the
// operator switches A/B roll off and saves, and later opens the file again.
TEST_F(PlaylistRowsAgainstNodeCopyTest, AfterAnABRunAndWhenOpenedAgain) {
  for (const NodeCopy& copy : kNodeCopies) {
    SCOPED_TRACE(copy.name);
    nodes_.statuses.clear();
    nodes_.nodePlaylists.clear();
    document_ = app_testing::makeDocument(3, true);
    ASSERT_TRUE(documents_.addDocument(document_).ok());
    saveAs(std::string("Sample Playlist ") + copy.name);
    nodeHolds(copy, rowIDs(), document_->uniqueID());
    nodeReports();
    expectWindowShowsTheFile("during A/B roll");
    window_->controller().nodeBPopUpButtonPushed(0);
    ASSERT_FALSE(document_->abRoll());
    nodeReports();
    expectWindowShowsTheFile("A/B roll switched off");
    expectSaveKeepsTheRows();

    documents_.closeDocument(*document_);
    auto reopened = documents_.openDocumentWithContentsOfURL(path_);
    ASSERT_TRUE(reopened.ok());
    document_ = reopened.value();
    nodeReports();
    expectWindowShowsTheFile("opened again");
    EXPECT_FALSE(window_->view().last.edited);
    expectSaveKeepsTheRows();
    expectPlaySendsTheRows();
    documents_.closeDocument(*document_);
  }
}

}  // namespace
