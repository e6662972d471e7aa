// The media collection trees: where clips are placed, case rules of media
// folders, counts as clips come and go, the catalogue's notifications, and
// the columns' derived texts.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/browser/MediaCollectionNodeController.h"
#include "platform/notifications/NotificationCenter.h"
#include "tests/app/browser/FakeMediaBrowserDataSource.h"

namespace {

using app::browser::MediaCollectionNode;
using app::browser::MediaCollectionNodePtr;
using app_testing::makeClip;
using app_testing::makeLiveClip;

// The names along a tree, depth first: "Media(2)/Sub(1)/a.mov".
void describe(const MediaCollectionNode& node, const std::string& prefix, std::vector<std::string>& out) {
  // Folders carry their clip count in brackets and leaves carry none, so an emptied root reads
  // "Root(0)" while a clip reads plain "a.mov".
  const std::string here = prefix + node.name() + (node.isLeaf() ? "" : "(" + std::to_string(node.totalClips()) + ")");
  out.push_back(here);
  // A leaf returns null here instead of an empty list, which ends the recursion.
  if (const auto* children = node.children()) {
    for (const auto& child : *children) describe(*child, here + "/", out);
  }
}

class MediaCollectionTreeTest : public ::testing::Test {
 protected:
  // A node without a tree gives an empty list, which differs from a tree that exists but holds no
  // clips, {"Root(0)"}.
  std::vector<std::string> tree(const std::string& node = "N") const {
    std::vector<std::string> out;
    if (const auto root = controller_.treeForNode(node)) describe(*root, "", out);
    return out;
  }
  void post(const char* name, platform::Value object) {
    center_.post(platform::Notification{name, nullptr, std::move(object), {}});
  }
  // Puts the clip in the fake catalogue and straight into the tree. No notification is posted, so
  // redisplays_ stays as it was and a test can count just the redisplays it causes itself.
  std::shared_ptr<nodes::PlaylistItem> add(std::shared_ptr<nodes::PlaylistItem> clip) {
    source_->catalogue.push_back(clip);
    controller_.addCollectionNodeWithClip(clip, clip->nodeUniqueID());
    return clip;
  }

  // Declaration order matters from here on: members are built top to bottom, and controller_ takes
  // both center_ and source_. It is also destroyed before them.
  platform::NotificationCenter center_;
  std::shared_ptr<app_testing::FakeMediaBrowserDataSource> source_ =
      std::make_shared<app_testing::FakeMediaBrowserDataSource>();
  app::browser::MediaCollectionNodeController controller_{source_, center_};
  // The initialiser doubles as set-up code: it registers the handler and then yields the starting
  // value 0. It must stay below controller_, which has to exist before a handler can be set on it.
  int redisplays_ = [this] {
    controller_.setTreeChangedHandler([this] { ++redisplays_; });
    return 0;
  }();
};

TEST_F(MediaCollectionTreeTest, ClipsArePlacedByFolderAndRelativePath) {
  struct Case {
    const char* what;
    std::shared_ptr<nodes::PlaylistItem> clip;
    std::vector<std::string> tree;
  };
  // The last part of the media folder's path names the node under Root, with or without a trailing
  // slash, and each directory of the relative path adds a level. In the last case ".." and "." are
  // dropped, not resolved: "../x/./a.mov" lands in Media/x.
  const std::vector<Case> cases = {
      {"top of its media folder", makeClip("1", "N", "F", "/vol/Media", "a.mov"), {"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/a.mov"}},
      {"in a sub-folder", makeClip("1", "N", "F", "/vol/Media/", "Sub/a.mov"),
       {"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/Sub(1)", "Root(1)/Media(1)/Sub(1)/a.mov"}},
      {"live, under the root", makeLiveClip("1", "N", "Camera 1"), {"Root(1)", "Root(1)/Camera 1"}},
      {"names only, no ..", makeClip("1", "N", "F", "/vol/Media", "../x/./a.mov"),
       {"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/x(1)", "Root(1)/Media(1)/x(1)/a.mov"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses clip ID "1" and node "N", so the trees are emptied first to keep one
    // case's nodes out of the next.
    controller_.clearTrees();
    controller_.addCollectionNodeWithClip(c.clip, "N");
    EXPECT_EQ(tree(), c.tree);
    EXPECT_EQ(controller_.totalClips(), 1u);
  }
}

TEST_F(MediaCollectionTreeTest, FolderCaseRuleDecidesWhetherNamesShareAFolder) {
  for (const bool caseSensitive : {false, true}) {
    SCOPED_TRACE(caseSensitive);
    controller_.clearTrees();
    // The rule is stored per pair of node ID and media folder ID, and is set before the clips are
    // added because placing them depends on it.
    source_->folders[{"N", "F"}] = caseSensitive;
    controller_.addCollectionNodeWithClip(makeClip("1", "N", "F", "/Media", "News/a.mov"), "N");
    controller_.addCollectionNodeWithClip(makeClip("2", "N", "F", "/Media", "NEWS/b.mov"), "N");
    const auto media = controller_.treeForNode("N")->childAtIndex(0);
    // When case is ignored, "News" and "NEWS" become one folder with two clips; otherwise they are
    // two folders with one clip each. The count on the media folder is 2 either way, since it
    // includes the clips of its sub-folders.
    EXPECT_EQ(media->childrenCount(), caseSensitive ? 2u : 1u);
    EXPECT_EQ(media->totalClips(), 2u);
  }
}

TEST_F(MediaCollectionTreeTest, AddingAClipAgainRefreshesItsLeafWithoutCounting) {
  auto clip = add(makeClip("1", "N", "F", "/Media", "Sub/a.mov"));
  // A separate object with the same ID and path as the first clip, so the add meets an existing
  // leaf.
  auto renamed = makeClip("1", "N", "F", "/Media", "Sub/a.mov");
  renamed->setDisplayName("Renamed");
  controller_.addCollectionNodeWithClip(renamed, "N");
  EXPECT_EQ(tree(), (std::vector<std::string>{"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/Sub(1)",
                                              "Root(1)/Media(1)/Sub(1)/Renamed"}));
  EXPECT_EQ(controller_.totalClips(), 1u);
  // This compares pointers: the leaf must now hold the new object, not the old one with its name
  // copied over. The lookup still works with the old clip because both share ID and path.
  EXPECT_EQ(controller_.mediaCollectionNodeWithClip(*clip)->playlistItem(), renamed);
}

TEST_F(MediaCollectionTreeTest, RemovingTheLastClipOfAFolderRemovesEmptiedFoldersAndForgetsTheLeaf) {
  add(makeClip("1", "N", "F", "/Media", "keep.mov"));
  auto deep = add(makeClip("2", "N", "F", "/Media", "A/B/deep.mov"));
  // The leaf is fetched before the delete, as the lookup no longer finds it afterwards.
  const auto leaf = controller_.mediaCollectionNodeWithClip(*deep);
  ASSERT_TRUE(leaf);
  controller_.deleteCollectionNode(leaf);
  // Taking out deep.mov leaves B empty and then A, so both go. Media stays because keep.mov is
  // still in it.
  EXPECT_EQ(tree(), (std::vector<std::string>{"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/keep.mov"}));
  // The outer list has one entry per removal request and the inner one holds the clip IDs of that
  // request.
  EXPECT_EQ(source_->removed, (std::vector<std::vector<std::string>>{{"2"}}));
  // The deleted clip no longer "exists": neither by ID nor by path.
  EXPECT_FALSE(controller_.mediaCollectionNodeWithClip(*deep));
  EXPECT_EQ(redisplays_, 1);
}

TEST_F(MediaCollectionTreeTest, DeletingSeveralSkipsFoldersAndLeavesOfAnotherFolder) {
  add(makeClip("1", "N", "F", "/Media", "a.mov"));
  add(makeClip("2", "N", "F", "/Media", "b.mov"));
  const auto media = controller_.treeForNode("N")->childAtIndex(0);
  // Entry 1 is b.mov, since add() appends to the catalogue in call order.
  auto moved = controller_.mediaCollectionNodeWithClip(*source_->catalogue[1]);
  moved->playlistItem()->setMediaFolderUniqueID("G");  // its clip now lies elsewhere
  controller_.deleteCollectionNodes({media, moved, controller_.mediaCollectionNodeWithClip(*source_->catalogue[0])});
  // Of the three nodes passed, media is a folder and clip 2 now names folder "G", so the request
  // carries clip 1 alone and b.mov keeps its leaf.
  EXPECT_EQ(source_->removed, (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(tree(), (std::vector<std::string>{"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/b.mov"}));
}

TEST_F(MediaCollectionTreeTest, PruningAFoldersClipsLeavesTheCatalogueAlone) {
  add(makeClip("1", "N", "F", "/Media", "x/a.mov"));
  add(makeClip("2", "N", "G", "/Other", "b.mov"));
  // The second argument limits the pruning to one media folder: everything under "F" goes, its
  // emptied folders included, while the clip of "G" stays in the same tree.
  controller_.deleteChildrenOfNode(controller_.treeForNode("N"), "F");
  EXPECT_EQ(tree(), (std::vector<std::string>{"Root(1)", "Root(1)/Other(1)", "Root(1)/Other(1)/b.mov"}));
  EXPECT_TRUE(source_->removed.empty());
  // Pruning does not call the tree-changed handler, unlike deleteCollectionNode, which calls it
  // once.
  EXPECT_EQ(redisplays_, 0);
}

TEST_F(MediaCollectionTreeTest, CatalogueNotificationsChangeTheTrees) {
  // The catalogue is filled directly, without add(), so the trees stay empty until a notification
  // arrives.
  source_->catalogue = {makeClip("1", "N", "F", "/Media", "a.mov"), makeClip("2", "M", "F", "/Media", "b.mov")};
  post(app::browser::kClipsAddedNotificationName, platform::Value(platform::Array{}));
  EXPECT_EQ(redisplays_, 0) << "an empty clipsAdded redisplays nothing";

  // The notification carries IDs, and the clips themselves come from the catalogue. "unknown" has
  // no clip there and is passed over, and the whole batch causes one redisplay although it touches
  // two trees.
  post(app::browser::kClipsAddedNotificationName, platform::Value(platform::Array{"1", "2", "unknown"}));
  EXPECT_EQ(redisplays_, 1);
  EXPECT_EQ(tree("N"), (std::vector<std::string>{"Root(1)", "Root(1)/Media(1)", "Root(1)/Media(1)/a.mov"}));

  source_->catalogue[0]->setDisplayName("Renamed");
  post(app::browser::kClipsDidChangeNotificationName, platform::Value(platform::Array{"1"}));
  EXPECT_EQ(tree("N").back(), "Root(1)/Media(1)/Renamed");

  // The folder is in both trees: it leaves both, and the roots' counts drop.
  post(app::browser::kMediaFolderDeletedNotificationName, platform::Value("F"));
  // The root outlives its last folder: the tree remains with a count of 0 instead of disappearing.
  EXPECT_EQ(tree("N"), (std::vector<std::string>{"Root(0)"}));
  EXPECT_EQ(tree("M"), (std::vector<std::string>{"Root(0)"}));
  EXPECT_EQ(controller_.totalClips(), 0u);
  EXPECT_FALSE(controller_.mediaCollectionNodeWithClip(*source_->catalogue[0]));
  post(app::browser::kMediaFolderDeletedNotificationName, platform::Value());
  // Clips added, clips changed and folder deleted make three redisplays; the last post names no
  // folder and adds none.
  EXPECT_EQ(redisplays_, 3);
}

TEST_F(MediaCollectionTreeTest, FillingBuildsEachNodesTreeOnceItHasClips) {
  source_->nodeList = {{"N", "Node", "", "", true, true}, {"E", "Empty", "", "", true, true}, {"", "", "", "", true, true}};
  source_->catalogue = {makeClip("1", "N", "F", "/Media", "a.mov"), makeClip("2", "N", "F", "/Media", "b.mov")};
  controller_.fillMediaBrowserForNodeWithUniqueID(std::nullopt);
  // Without a node ID the fill covers the whole node list. "N" and "E" are each read once, and the
  // entry with an empty ID is skipped, which makes two reads.
  EXPECT_EQ(source_->catalogueReads, 2);
  EXPECT_EQ(redisplays_, 1);
  EXPECT_EQ(controller_.treeForNode("N")->totalClips(), 2u);
  // A node without clips gets no tree at all, so callers must expect null here.
  EXPECT_FALSE(controller_.treeForNode("E"));
}

TEST_F(MediaCollectionTreeTest, FindingByPathSkipsComponentsWithoutAMatch) {
  add(makeClip("1", "N", "F", "/Media", "Sub/a.mov"));
  // A clip not yet in the catalogue, at the same place (different case).
  auto probe = makeClip("", "N", "F", "/Media", "sub/A.MOV");
  // With no ID to go by, the lookup has to fall back on the path.
  probe->setUniqueID(std::nullopt);
  EXPECT_TRUE(controller_.mediaCollectionNodeWithClip(*probe));
  // The tree is rebuilt under the case-sensitive rule, where "sub/A.MOV" no longer matches
  // "Sub/a.mov" and the same probe finds nothing.
  source_->folders[{"N", "F"}] = true;
  controller_.clearTrees();
  add(makeClip("1", "N", "F", "/Media", "Sub/a.mov"));
  EXPECT_FALSE(controller_.mediaCollectionNodeWithClip(*probe));
}

TEST_F(MediaCollectionTreeTest, ColumnsShowTheClipsDerivedTexts) {
  auto clip = makeClip("1", "N", "F", "/Media", "a.mov");
  clip->setMediaItemStartTimeCode("10:00:00:00");
  clip->setVideoCodecDescription("H.264");
  clip->setNaturalSizeWidth(1920);
  clip->setNaturalSizeHeight(1080);
  clip->setLanguagesDescription("en");
  const auto leaf = controller_.addCollectionNodeWithClip(clip, "N");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->startTime(), "10:00:00:00");
  // Worked out from the start time and the clip's length: 10:00:00:00 plus ten seconds.
  EXPECT_EQ(leaf->endTime(), "10:00:10:00");
  EXPECT_EQ(leaf->clipInfoString(), "H.264 (1920x1080, 25.00 fps) en");
  EXPECT_EQ(leaf->framesPerSecondAsString(), "25.00");
  // This column prints the size with six decimals, whereas the clip info above shows the same
  // numbers as whole pixels.
  EXPECT_EQ(leaf->naturalVideoSize(), "1920.000000x1080.000000");
  EXPECT_EQ(leaf->inPointAsString(), "");
  // The leaf reads its clip on each call, so the change shows without adding the clip again. A
  // clip with no start time gives the placeholder text, while a folder, having no clip, gives an
  // empty string.
  clip->setMediaItemStartTimeCode(std::nullopt);
  EXPECT_EQ(leaf->startTime(), app::browser::kNoStartTimeCode);
  const auto folder = leaf->parent();
  EXPECT_EQ(folder->startTime(), "");
  EXPECT_EQ(folder->endTime(), "");
  EXPECT_EQ(folder->clipInfoString(), "");
  EXPECT_EQ(folder->children()->size(), 1u);
  EXPECT_EQ(leaf->children(), nullptr);
}

}  // namespace
