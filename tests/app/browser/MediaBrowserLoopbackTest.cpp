// The media browser against the stand-in node: the tree mirrors the node's
// media folder, and a file deleted there turns its row grey once the node
// reports it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/browser/DataSourceMediaBrowserDataSource.h"
#include "app/browser/MediaBrowserRowAppearance.h"
#include "app/browser/MediaCollectionNodeController.h"
#include "nodes/link/NodeConnection.h"
#include "tests/nodes/catalogue/StandinCatalogue.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace app::browser {
namespace {

using testing_support::runMainLoopUntil;

// "folder/" for folders and "name" for leaves, below the tree's top folder.
void collectPaths(const MediaCollectionNode& node, const std::string& prefix, std::vector<std::string>& paths) {
  for (std::size_t index = 0; index < node.childrenCount(); ++index) {
    const auto& child = node.childAtIndex(index);
    if (child->isLeaf()) {
      paths.push_back(prefix + child->name());
    } else {
      paths.push_back(prefix + child->name() + "/");
      collectPaths(*child, prefix + child->name() + "/", paths);
    }
  }
}

TEST(MediaBrowserLoopbackTest, TreeMatchesTheFolderAndADeletedFileTurnsItsRowGrey) {
  if (const std::string why = testing_support::standinCatalogueUnavailable(); !why.empty()) GTEST_SKIP() << why;
  testing_support::TemporaryDirectory media;
  std::filesystem::create_directory(media / "News");
  ASSERT_TRUE(testing_support::makeTinyClip(media / "bars.mov"));
  ASSERT_TRUE(testing_support::makeTinyClip(media / "card.mov"));
  ASSERT_TRUE(testing_support::makeTinyClip(media / "News" / "headlines.mov"));
  testing_support::StandinCatalogue catalogue;
  const std::string failure = catalogue.start(media.path(), "Browser Test");
  ASSERT_TRUE(failure.empty()) << failure;
  MediaCollectionNodeController trees(std::make_shared<DataSourceMediaBrowserDataSource>(catalogue.sharedSource()),
                                      catalogue.center());
  const nodes::NodeConnectionPtr& connection = catalogue.connection();
  ASSERT_TRUE(runMainLoopUntil([&] { return trees.totalClips() == 3; }, "the first synchronisation"));
  // The node tells its ID on its first replies, before its clips arrive.
  const std::string nodeID = connection->nodeUniqueID();
  const auto tree = trees.treeForNode(nodeID);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->childrenCount(), 1u) << "one top folder for the node's one media folder";
  const auto top = tree->childAtIndex(0);
  EXPECT_EQ(top->name(), media.path().filename().string());
  std::vector<std::string> inTree;
  collectPaths(*top, "", inTree);
  std::sort(inTree.begin(), inTree.end());
  std::vector<std::string> onDisk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(media.path())) {
    // Leaves are named after their clips, without the file extension.
    auto relative = std::filesystem::relative(entry.path(), media.path());
    onDisk.push_back(entry.is_directory() ? relative.string() + "/" : relative.replace_extension().string());
  }
  std::sort(onDisk.begin(), onDisk.end());
  EXPECT_EQ(inTree, onDisk);

  const auto headlines = top->openChildrenWithPathComponents({"News", "headlines"});
  ASSERT_TRUE(headlines);
  EXPECT_EQ(nameCellAppearance(*headlines, false), (RowAppearance{kGenericMovieImage, RowTextColour::Black}));

  std::filesystem::remove(media / "News" / "headlines.mov");
  catalogue.source().forceEnumerationOnMediaFolderWithUniqueID(std::nullopt, nodeID, std::nullopt);
  ASSERT_TRUE(catalogue.tickMediaPollsUntil([&] { return !headlines->online(); }));
  ASSERT_TRUE(runMainLoopUntil([&] { return !headlines->online(); }, "the deleted file to be reported"));
  EXPECT_EQ(nameCellAppearance(*headlines, false), (RowAppearance{kGenericMovieImageOffline, RowTextColour::Grey}));
  EXPECT_EQ(textCellColour(*headlines, false), RowTextColour::Grey);
  const auto bars = top->openChildrenWithPathComponents({"bars"});
  ASSERT_TRUE(bars);
  EXPECT_EQ(textCellColour(*bars, false), RowTextColour::Black) << "the other clips stay online";
}

// The node goes down, a file is deleted meanwhile, and the node comes back:
// its change list starts with its files as new and names no deletion, yet the
// clip of the file gone turns grey. The folder holds enough files that a node
// numbering its changes from its start time in seconds would, restarted within
// that many seconds, go on from numbers its first run gave out.
TEST(MediaBrowserLoopbackTest, AFileDeletedWhileTheNodeWasDownTurnsItsRowGreyOnceTheNodeIsBack) {
  if (const std::string why = testing_support::standinCatalogueUnavailable(); !why.empty()) GTEST_SKIP() << why;
  constexpr std::size_t kTakes = 40;
  testing_support::TemporaryDirectory media;
  ASSERT_TRUE(testing_support::makeTinyClip(media / "bars.mov"));
  ASSERT_TRUE(testing_support::makeTinyClip(media / "card.mov"));
  for (std::size_t take = 0; take < kTakes; ++take) {
    std::ofstream(media / ("take-" + std::to_string(take) + ".mov")) << "not finished";  // listed, not playable
  }
  testing_support::StandinCatalogue catalogue;
  const std::string failure = catalogue.start(media.path(), "Restart Test");
  ASSERT_TRUE(failure.empty()) << failure;
  MediaCollectionNodeController trees(std::make_shared<DataSourceMediaBrowserDataSource>(catalogue.sharedSource()),
                                      catalogue.center());
  ASSERT_TRUE(runMainLoopUntil([&] { return trees.totalClips() == kTakes + 2; }, "the first synchronisation"));
  const std::string nodeID = catalogue.connection()->nodeUniqueID();
  // Looked up each time: the tree may be made again while the node is away.
  const auto leaf = [&](const std::string& name) -> MediaCollectionNodePtr {
    const auto tree = trees.treeForNode(nodeID);
    if (!tree || tree->childrenCount() != 1) return nullptr;
    return tree->childAtIndex(0)->openChildrenWithPathComponents({name});
  };
  ASSERT_TRUE(leaf("card"));
  ASSERT_TRUE(leaf("card")->online());

  catalogue.stopNode();
  std::filesystem::remove(media / "card.mov");
  const std::string restart = catalogue.startNodeAgain();
  ASSERT_TRUE(restart.empty()) << restart;
  const auto cardOffline = [&] { return leaf("card") && !leaf("card")->online(); };
  ASSERT_TRUE(catalogue.tickMediaPollsUntil(cardOffline));
  ASSERT_TRUE(runMainLoopUntil(cardOffline, "the file deleted while the node was down to be offline"));
  EXPECT_EQ(nameCellAppearance(*leaf("card"), false), (RowAppearance{kGenericMovieImageOffline, RowTextColour::Grey}));
  ASSERT_TRUE(leaf("bars"));
  EXPECT_EQ(textCellColour(*leaf("bars"), false), RowTextColour::Black) << "the other clips stay online";
}

}  // namespace
}  // namespace app::browser
