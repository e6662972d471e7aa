// The media browser as the application starts: the node is saved by address,
// so it is known by its ID only once it answers, and the catalogue's news of
// the node's clips ("clipsAdded", "clipsDidChange", one batch per media
// folder) may come before. Whatever came, the node's tree then lists every
// clip the catalogue holds for it; a folder's Refresh shows what the
// catalogue holds.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/browser/MediaBrowserFixture.h"

namespace {

using app::browser::MediaCollectionNodePtr;
using app_testing::makeClip;

// A catalogue notification to send: its name and the clip IDs it carries.
struct Posted {
  const char* name;
  std::vector<std::string> clipIDs;
};

// Walks depth first and keeps leaves only. A leaf without an ID adds "?", so it shows up as a
// difference in the comparison instead of vanishing.
void collectClipIDs(const std::vector<MediaCollectionNodePtr>& nodes, std::vector<std::string>& ids) {
  for (const auto& node : nodes) {
    if (node->isLeaf()) {
      ids.push_back(node->playlistItem()->uniqueID().value_or("?"));
    } else if (const auto* children = node->children()) {
      collectClipIDs(*children, ids);
    }
  }
}

class MediaBrowserStartOrderTest : public app_testing::MediaBrowserFixture {
 protected:
  // The clips already belong to "N" while the listed node has an empty ID, so nothing links the
  // two until nodeAnswers(). The start order test calls this again for each case, so it assigns
  // both lists afresh and never appends.
  void SetUp() override {
    source_->nodeList = {{"", "", "127.0.0.1", "7000", true, true}};
    // Stored by earlier runs: two media folders of the node.
    source_->catalogue = {makeClip("1", "N", "F", "/srv/News", "a.mov"),
                          makeClip("2", "N", "F", "/srv/News", "Sub/b.mov"),
                          makeClip("3", "N", "G", "/srv/Sport", "c.mov"),
                          makeClip("4", "N", "G", "/srv/Sport", "d.mov")};
  }
  // The IDs travel as an array in the notification's object. The tests look at the result straight
  // after posting, so they rely on observers having run by then.
  void post(const Posted& posted) {
    platform::Array ids(posted.clipIDs.begin(), posted.clipIDs.end());
    center_.post(platform::Notification{posted.name, nullptr, platform::Value(std::move(ids)), {}});
  }
  void nodeAnswers() {
    // Same address and port as in SetUp, now with an ID and a name. The list is replaced before
    // the post, so that an observer reading the source finds the new entry.
    source_->nodeList = {{"N", "Studio", "127.0.0.1", "7000", true, true}};
    center_.post("nodeListDidChange");
  }
  std::vector<std::string> listedClipIDs() const {
    std::vector<std::string> ids;
    collectClipIDs(view_.roots, ids);
    // Sorted because the tree's order and the catalogue's order need not agree.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> storedClipIDs() const {
    std::vector<std::string> ids;
    // Takes every clip without looking at its node, which fits only while the whole catalogue
    // belongs to "N".
    for (const auto& clip : source_->catalogue) ids.push_back(clip->uniqueID().value_or("?"));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(MediaBrowserStartOrderTest, EveryStoredClipIsListedWhateverCameBeforeTheNodesID) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<nodes::PlaylistItem>> newFiles;
    std::vector<Posted> beforeTheID;
  };
  const std::vector<Case> cases{
      {"a new file",
       {makeClip("5", "N", "F", "/srv/News", "e.mov")},
       {{"clipsAdded", {"5"}}, {"clipsDidChange", {"1", "2"}}, {"clipsDidChange", {"3", "4"}}}},
      {"nothing new", {}, {{"clipsDidChange", {"1", "2"}}, {"clipsDidChange", {"3", "4"}}}},
      {"a new file in the second of two folders",
       {makeClip("5", "N", "G", "/srv/Sport", "e.mov")},
       {{"clipsDidChange", {"1", "2"}}, {"clipsAdded", {"5"}}, {"clipsDidChange", {"3", "4"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source, collection and view outlive a case, so each one starts over: the old controller
    // goes first, then the node list and catalogue are reset, then the trees are emptied. Without
    // this, clip 5 of the first case would carry over into the second.
    controller_.reset();
    SetUp();
    collection_.clearTrees();
    // New files enter the catalogue before any news of them, since clipsAdded carries only their
    // IDs.
    source_->catalogue.insert(source_->catalogue.end(), c.newFiles.begin(), c.newFiles.end());
    open();
    ASSERT_TRUE(view_.roots.empty()) << "no node is known by its ID yet";
    for (const Posted& posted : c.beforeTheID) post(posted);
    nodeAnswers();
    ASSERT_EQ(controller_->selectedNodeUniqueID(), "N");
    EXPECT_EQ(listedClipIDs(), storedClipIDs());
    // Totals are checked apart from the listed IDs, because the folders keep counts of their own.
    // In the first case News has 3 clips and Sport 2, which must add up to the catalogue's 5.
    std::uint64_t counted = 0;
    for (const auto& root : view_.roots) counted += root->totalClips();
    EXPECT_EQ(counted, source_->catalogue.size());
    EXPECT_EQ(collection_.totalClips(), source_->catalogue.size());
  }
}

TEST_F(MediaBrowserStartOrderTest, RefreshOfAFolderShowsWhatTheCatalogueHoldsAndAsksTheNodeToRescan) {
  source_->nodeList = {{"N", "Studio", "127.0.0.1", "7000", true, true}};
  open();
  ASSERT_EQ(view_.roots.size(), 2u);
  // The order of the two top folders is not taken for granted.
  const MediaCollectionNodePtr news = view_.roots[0]->name() == "News" ? view_.roots[0] : view_.roots[1];
  news->setExpanded(true);
  // The catalogue changed without the tree hearing of it.
  source_->catalogue.push_back(makeClip("5", "N", "F", "/srv/News", "Sub/e.mov"));
  // Clip 6 lies in the other folder and must stay unlisted until all folders are refreshed.
  source_->catalogue.push_back(makeClip("6", "N", "G", "/srv/Sport", "f.mov"));
  std::erase_if(source_->catalogue, [](const auto& clip) { return clip->uniqueID() == "1"; });

  // Nothing is selected, so the refresh takes its folder from the row the menu was opened on.
  controller_->contextMenuWillOpen(news);
  controller_->refreshSelectedCollectionNode();
  ASSERT_EQ(source_->enumerations.size(), 1u);
  EXPECT_EQ(source_->enumerations[0], (app_testing::EnumerationRequest{"F", "N", "/srv/News"}));
  // News goes from 1 and 2 to 2 and 5; Sport keeps 3 and 4 and does not show 6 yet.
  EXPECT_EQ(listedClipIDs(), (std::vector<std::string>{"2", "3", "4", "5"})) << "only the refreshed folder";
  EXPECT_TRUE(news->expanded()) << "the folder stays as the operator opened it";
  EXPECT_EQ(news->totalClips(), 2u);
  EXPECT_TRUE(source_->removed.empty()) << "the catalogue is only read";

  // No folder and no path are passed on, meaning the whole node; now clip 6 appears as well.
  controller_->forceEnumerationForAllMediaFolder();
  EXPECT_EQ(source_->enumerations.back(), (app_testing::EnumerationRequest{std::nullopt, "N", std::nullopt}));
  EXPECT_EQ(listedClipIDs(), storedClipIDs());
  EXPECT_EQ(collection_.totalClips(), source_->catalogue.size());
}

}  // namespace
