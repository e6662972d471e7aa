/*
 * Drives the document controller through the life of playlists: opening, ordering, naming, saving,
 * closing, quitting and reverting. The operator is played by scripted panels, which hold the
 * answers to give and record what was asked, and the windows only count what is done to them. A
 * test sets the answers first, calls the controller, then compares the document, the panels and
 * the windows. The panels' records add up over a test, so later checks count the earlier questions
 * too. A separate table checks which alert buttons the Return and Escape keys press.
 */
#include "app/shell/PlaylistDocumentController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/AlertButtonLayout.h"
#include "nodes/playlist/PlaylistDocumentFormat.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/app/shell/ScriptedDocumentPanels.h"
#include "tests/common/TemporaryDirectory.h"

namespace app {
namespace {

using app_testing::CountingWindow;
using app_testing::ScriptedPanels;

class PlaylistDocumentControllerTest : public ::testing::Test {
 protected:
  // The controller needs its window factory before the first document is made, since it makes none
  // without a window. The factory also keeps each window in windows_, so a test can inspect it
  // later.
  PlaylistDocumentControllerTest() {
    platform::RunLoop::main().attachCurrentThread();
    controller_.setPlaylistWindowFactory([this](const PlaylistDocumentController::DocumentPtr&) {
      windows_.push_back(std::make_shared<CountingWindow>());
      return windows_.back();
    });
    controller_.setDocumentPanels(&panels_);
    controller_.setDefaults(&defaults_);
  }

  // An untitled document with one row: edited.
  PlaylistDocumentController::DocumentPtr editedDocument() {
    auto made = controller_.newDocument();
    EXPECT_TRUE(made.ok());
    (*made)->insertClip(std::make_shared<nodes::PlaylistItem>(), 0);
    EXPECT_TRUE((*made)->isDocumentEdited());
    return *made;
  }

  // Saved by a document the controller knows nothing of, so the file exists but is not open, and
  // it holds no rows.
  std::filesystem::path writePlaylist(const std::string& name) {
    nodes::VideoPlaylistDocument document;
    const std::filesystem::path path = folder_ / name;
    EXPECT_TRUE(document.writeToURL(path, nodes::kVideoPlaylistDocumentType,
                                    nodes::VideoPlaylistDocument::SaveOperation::SaveAs)
                    .ok());
    return path;
  }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{""};
  ScriptedPanels panels_;
  // Holds the addresses of panels_ and defaults_, so it is declared after them and destroyed
  // before them.
  PlaylistDocumentController controller_;
  // In the order the documents were made, not front to back.
  std::vector<std::shared_ptr<CountingWindow>> windows_;
};

TEST_F(PlaylistDocumentControllerTest, OpeningAnOpenFileAgainShowsItsWindowInsteadOfASecondOne) {
  const std::filesystem::path path = writePlaylist("show.vzplaylist");
  auto first = controller_.openDocumentWithContentsOfURL(path);
  ASSERT_TRUE(first.ok()) << first.error().describe();
  ASSERT_TRUE(controller_.newDocument().ok());

  // The same file spelled with an extra "." in its path, so comparing the plain text of the two
  // paths would miss the match.
  auto again = controller_.openDocumentWithContentsOfURL(folder_.path() / "." / "show.vzplaylist");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  ASSERT_EQ(windows_.size(), 2u);
  // Shown once on opening and once more on the second request, which also brings the document back
  // in front of the new one.
  EXPECT_EQ(windows_[0]->shown, 2);
  EXPECT_EQ(controller_.currentDocument(), *first);
}

TEST_F(PlaylistDocumentControllerTest, AFileThatCannotBeReadOpensNothing) {
  const std::filesystem::path path = folder_ / "broken.vzplaylist";
  // The XML is cut off in the middle of a key, so parsing has to fail; no window may be made for
  // it, not even for a moment.
  std::ofstream(path) << "<plist><dict><key>Document";
  EXPECT_FALSE(controller_.openDocumentWithContentsOfURL(path).ok());
  EXPECT_FALSE(controller_.openDocumentWithContentsOfURL(folder_ / "missing.vzplaylist").ok());
  EXPECT_TRUE(windows_.empty());
  EXPECT_TRUE(controller_.documents().empty());
}

TEST_F(PlaylistDocumentControllerTest, FrontOrderFollowsTheOperatorWhileOpeningOrderStays) {
  auto one = *controller_.newDocument();
  auto two = *controller_.newDocument();
  auto three = *controller_.newDocument();
  EXPECT_EQ(controller_.currentDocument(), three);

  controller_.documentBecameFront(*one);
  // Before this the front order was three, two, one; moving one to the front leaves the other two
  // as they stood.
  EXPECT_EQ(controller_.orderedDocuments(), (std::vector{one, three, two}));
  EXPECT_EQ(controller_.documents(), (std::vector{one, two, three}));

  controller_.closeDocument(*one);
  EXPECT_EQ(controller_.currentDocument(), three);
  EXPECT_EQ(controller_.windowControllerForDocument(*one), nullptr);
}

TEST(PlaylistDocumentControllerWithoutWindowsTest, MakesNoDocumentWithoutAWindow) {
  PlaylistDocumentController controller;
  auto result = controller.newDocument();
  ASSERT_FALSE(result.ok());
  // The refusal comes as an error value, and no half-made document stays in the list.
  EXPECT_EQ(result.error().code, static_cast<std::int64_t>(PlaylistDocumentControllerError::WindowNotAvailable));
  EXPECT_TRUE(controller.documents().empty());
}

// The expected pair holds the index of the button Return presses, then that of the button Escape
// presses. A lone button takes both keys, and "Replace" with "Keep Both" leaves Escape without a
// button, since neither of them cancels.
TEST(AlertButtonLayoutTest, ReturnPressesTheFirstButtonAndEscapeOnlyCancels) {
  struct Case {
    std::vector<std::string> titles;
    AlertButtonLayout expected;
  };
  const std::vector<Case> cases = {
      {{"Cancel", "OK"}, {0, 0}},
      {{"OK", "Cancel"}, {0, 1}},
      {{"Quit Vantelio Vovi"}, {0, 0}},
      {{"Replace", "Keep Both"}, {0, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alertButtonLayout(c.titles), c.expected) << c.titles.front();
  }
}

TEST_F(PlaylistDocumentControllerTest, SavingAnUntitledPlaylistAsksForANameAndAddsTheExtension) {
  auto document = editedDocument();
  panels_.fileName = folder_ / "Morning";
  ASSERT_TRUE(controller_.saveDocument(document));
  EXPECT_EQ(panels_.suggested, std::vector<std::string>{"Untitled"});
  // The name given had no extension, so the file gets one, while the display name below leaves it
  // out again.
  EXPECT_EQ(document->fileURL(), folder_ / "Morning.vzplaylist");
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_EQ(controller_.displayName(*document), "Morning");
  EXPECT_EQ(controller_.recentDocumentURLs().front().filename(), "Morning.vzplaylist");

  // A plain save keeps the identities and asks nothing.
  const std::string uniqueID = document->uniqueID();
  // Kept as a copy, to be compared after the saves that follow.
  const auto rowID = document->clipAtIndex(0)->playbackUniqueID();
  document->setLoop(true);
  ASSERT_TRUE(controller_.saveDocument(document));
  // Still the one question from the first save.
  EXPECT_EQ(panels_.suggested.size(), 1u);
  EXPECT_EQ(document->uniqueID(), uniqueID);
  EXPECT_EQ(document->clipAtIndex(0)->playbackUniqueID(), rowID);

  // Save As renews them; cancelling the panel saves nothing.
  panels_.fileName = folder_ / "Evening.vzplaylist";
  ASSERT_TRUE(controller_.saveDocumentAs(document));
  EXPECT_EQ(document->fileURL(), folder_ / "Evening.vzplaylist");
  EXPECT_NE(document->uniqueID(), uniqueID);
  EXPECT_NE(document->clipAtIndex(0)->playbackUniqueID(), rowID);
  panels_.fileName.reset();
  EXPECT_FALSE(controller_.saveDocumentAs(document));
  EXPECT_EQ(document->fileURL(), folder_ / "Evening.vzplaylist");
}

TEST_F(PlaylistDocumentControllerTest, UntitledPlaylistsAreNumberedSoNoTwoShareAName) {
  auto first = editedDocument();
  auto second = editedDocument();
  auto third = editedDocument();
  EXPECT_EQ(windows_[0]->untitledName, "Untitled");
  EXPECT_EQ(windows_[1]->untitledName, "Untitled 2");
  EXPECT_EQ(windows_[2]->untitledName, "Untitled 3");

  // Quitting names each one.
  panels_.answers = {SaveChangesAnswer::DontSave, SaveChangesAnswer::DontSave, SaveChangesAnswer::DontSave};
  // Not saving lets the quit go ahead but closes nothing: all three playlists stay open, with
  // their names, for the steps below.
  EXPECT_TRUE(controller_.reviewUnsavedDocumentsBeforeQuit());
  std::vector<std::string> asked = panels_.asked;
  // Sorted because the review goes front to back, which is not the order of the numbers.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"Untitled", "Untitled 2", "Untitled 3"}));

  // A number comes free when its playlist closes or gets a file.
  controller_.closeDocument(*second);
  panels_.fileName = folder_ / "Morning";
  ASSERT_TRUE(controller_.saveDocument(first));
  // The first two names are free again while third still holds "Untitled 3", so the new playlists
  // take the lowest free ones and third is not renumbered.
  auto next = editedDocument();
  auto after = editedDocument();
  EXPECT_EQ(controller_.displayName(*next), "Untitled");
  EXPECT_EQ(controller_.displayName(*after), "Untitled 2");
  EXPECT_EQ(controller_.displayName(*third), "Untitled 3");
}

TEST_F(PlaylistDocumentControllerTest, ClosingAnEditedPlaylistFollowsEachAnswer) {
  struct Case {
    SaveChangesAnswer answer;
    bool nameGiven;
    bool closes;
    bool saved;
  };
  const Case cases[] = {
      {SaveChangesAnswer::Save, true, true, true},
      {SaveChangesAnswer::Save, false, false, false},  // the save panel cancelled
      {SaveChangesAnswer::DontSave, true, true, false},
      {SaveChangesAnswer::Cancel, true, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    auto document = editedDocument();
    panels_.answers = {c.answer};
    panels_.fileName.reset();
    // Only a case that names a file advances the number, so no two cases save to the same path.
    // Without a name the panel acts as cancelled.
    if (c.nameGiven) panels_.fileName = folder_ / ("closing" + std::to_string(n++));
    EXPECT_EQ(controller_.shouldCloseDocument(document), c.closes);
    EXPECT_EQ(document->fileURL().has_value(), c.saved);
    // Choosing not to save lets the playlist close with its edits still marked; only a save clears
    // the mark.
    EXPECT_EQ(document->isDocumentEdited(), !c.saved);
    // Only the start of the name is compared, because a playlist whose close was refused keeps its
    // name and later ones are numbered.
    EXPECT_EQ(panels_.asked.back().rfind("Untitled", 0), 0u);
  }
  // An unedited document closes unasked.
  const std::size_t asked = panels_.asked.size();
  auto unedited = controller_.newDocument();
  EXPECT_TRUE(controller_.shouldCloseDocument(*unedited));
  EXPECT_EQ(panels_.asked.size(), asked);
}

TEST_F(PlaylistDocumentControllerTest, QuitAsksForEachEditedPlaylistFrontToBackAndStopsAtCancel) {
  auto back = editedDocument();
  ASSERT_TRUE(controller_.newDocument().ok());  // unedited: not asked about
  auto front = editedDocument();
  panels_.fileName = folder_ / "front";

  // The first answer goes to front, which is saved at once, and the second to back, where the
  // review stops. The save already made is not undone by the cancel.
  panels_.answers = {SaveChangesAnswer::Save, SaveChangesAnswer::Cancel};
  EXPECT_FALSE(controller_.reviewUnsavedDocumentsBeforeQuit());
  EXPECT_EQ(panels_.asked.size(), 2u);
  EXPECT_FALSE(front->isDocumentEdited());
  EXPECT_TRUE(back->isDocumentEdited());

  panels_.answers = {SaveChangesAnswer::DontSave};
  EXPECT_TRUE(controller_.reviewUnsavedDocumentsBeforeQuit());
  // Two questions from the first review and one from this one.
  EXPECT_EQ(panels_.asked.size(), 3u);  // only the one still edited
  EXPECT_TRUE(back->isDocumentEdited());

  // Without a way to ask, nothing edited is let go.
  controller_.setDocumentPanels(nullptr);
  EXPECT_FALSE(controller_.reviewUnsavedDocumentsBeforeQuit());
}

TEST_F(PlaylistDocumentControllerTest, RevertReadsTheFileAgainAndDropsTheEdits) {
  const std::filesystem::path path = writePlaylist("revert.vzplaylist");
  auto opened = controller_.openDocumentWithContentsOfURL(path);
  ASSERT_TRUE(opened.ok());
  auto document = *opened;
  document->insertClip(std::make_shared<nodes::PlaylistItem>(), 0);
  ASSERT_TRUE(document->isDocumentEdited());

  // The operator is asked first, by the document's name; Cancel keeps the edits.
  panels_.revert = false;
  EXPECT_FALSE(controller_.revertDocumentToSaved(document));
  EXPECT_EQ(panels_.askedRevert, std::vector<std::string>{"revert"});
  EXPECT_EQ(document->clipCount(), 1u);
  EXPECT_EQ(windows_.back()->reverted, 0);
  panels_.revert = true;
  ASSERT_TRUE(controller_.revertDocumentToSaved(document));
  // The file was written without rows, so going back to it removes the inserted one.
  EXPECT_EQ(document->clipCount(), 0u);
  EXPECT_FALSE(document->isDocumentEdited());
  // Undo steps recorded against the dropped edits would not fit the rows read from the file.
  EXPECT_FALSE(document->undoManager().canUndo());
  EXPECT_EQ(windows_.back()->reverted, 1);

  // A file gone bad keeps the edits.
  document->insertClip(std::make_shared<nodes::PlaylistItem>(), 0);
  std::ofstream(path, std::ios::trunc) << "<plist><dict><key>Document";
  // The panel still agrees to the revert here, so the refusal comes from the unreadable file. The
  // row survives, which means the file has to be read successfully before the edits are dropped.
  EXPECT_FALSE(controller_.revertDocumentToSaved(document));
  EXPECT_EQ(document->clipCount(), 1u);
  EXPECT_TRUE(document->isDocumentEdited());
  // An untitled document has nothing to go back to.
  EXPECT_FALSE(controller_.revertDocumentToSaved(editedDocument()));
}

}  // namespace
}  // namespace app
