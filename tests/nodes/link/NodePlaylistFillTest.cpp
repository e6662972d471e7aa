/*
 * Has a DataSource fill a document from a playlist set on a node, and checks the rows, playlist
 * settings, thumbnail commands and notifications that result. CatalogueStub answers the two clip
 * lookups and records each call, while clipInfoEntry makes the node's entries. The preconditions
 * are met one after the other: an unknown node, then a node without a playlist, then one with a
 * playlist, and only the last may be filled from. The test does not start the connection, so node
 * state is set by hand and the commands can be read from its queue.
 */
#include "nodes/link/NodePlaylistFill.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/link/DataSource.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

using platform::Dictionary;
using platform::Value;

// A catalogue of two clips: "m1" found by media item and folder, "m2" only
// by its path on node-a.
class CatalogueStub final : public DataSource {
 public:
  // The call is recorded before the match is tried, so misses show up in lookups too. A miss
  // answers an empty list, not nullopt.
  std::optional<PlaylistItems> clipsWithMediaItemUniqueID(const std::string& mediaItemUniqueID,
                                                          const std::optional<std::string>& nodeUniqueID,
                                                          const std::optional<std::string>& folder) override {
    lookups.push_back("id " + mediaItemUniqueID + " node " + nodeUniqueID.value_or("any") + " folder " +
                      folder.value_or("any"));
    if (mediaItemUniqueID != "m1") return PlaylistItems{};
    return PlaylistItems{catalogueClip("m1")};
  }
  // Both the path and the node must match. A missing node ID compares unequal to "node-a", so a
  // lookup without a node finds nothing here.
  std::optional<PlaylistItems> clipsWithMediaItemAbsolutePath(const std::string& path,
                                                              const std::optional<std::string>& nodeUniqueID) override {
    lookups.push_back("path " + path + " node " + nodeUniqueID.value_or("any"));
    if (path != "/media/m2.mov" || nodeUniqueID != "node-a") return PlaylistItems{};
    return PlaylistItems{catalogueClip("m2")};
  }
  // The 20 s duration matters for the thumbnail position checked later, and the display name shows
  // which catalogue clip a row was built from.
  static std::shared_ptr<PlaylistItem> catalogueClip(const std::string& mediaItem) {
    auto clip = std::make_shared<PlaylistItem>();
    clip->setMediaItemUniqueID(mediaItem);
    clip->setMediaItemDurationInSeconds(20.0);
    clip->setDisplayName(mediaItem + " name");
    return clip;
  }
  std::vector<std::string> lookups;
};

// The entry gives an out point of 12 s but says that it has none, so a reader that ignores the
// flag is caught.
Dictionary clipInfoEntry(const std::string& playbackID, const std::string& mediaItem, const std::string& path) {
  return {{"clipInfoPlaybackUniqueID", Value(playbackID)},
          {"clipInfoUniqueID", Value("clip-" + playbackID)},
          {"clipInfoMediaItemUniqueID", Value(mediaItem)},
          {"clipInfoMediaFolderUniqueID", Value("folder-1")},
          {"clipInfoAbsolutePathToMediaItem", Value(path)},
          {"clipInfoAttributes", Value(Dictionary{{"Clip End Behaviour", Value("Chain")}})},
          {"clipInfoInPointInSeconds", Value(2.0)},
          {"clipInfoOutPointInSeconds", Value(12.0)},
          {"clipInfoHasInPoint", Value(true)},
          {"clipInfoHasOutPoint", Value(false)},
          {"clipInfoDisplayVideoSizeWidth", Value(640.0)},
          {"clipInfoOnline", Value(true)}};
}

TEST(NodePlaylistFillTest, TakesTheNodesPlaylistOverWithTheCatalogueClipsItFinds) {
  platform::RunLoop::main().attachCurrentThread();
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults{folder / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride{defaults};
  auto dataSource = std::make_shared<CatalogueStub>();
  auto document = std::make_shared<VideoPlaylistDocument>();
  document->setAbRoll(true);
  document->setNodeBName("Studio B");
  EXPECT_FALSE(dataSource->nodeControlFillDocument(*document, "node-a")) << "unknown node";

  StaticNodeInfo info;
  info.setIpAdress("10.1.1.1");
  info.setPortNumber("7000");
  dataSource->addStaticNodeInfoInCache(info);
  const NodeConnectionPtr node = dataSource->nodes().back();
  // The node can be found by "node-a" only from here on; until then the cache knows just its
  // address and port.
  node->setNodeUniqueID("node-a");
  node->setName("Studio A");
  EXPECT_FALSE(dataSource->nodeControlFillDocument(*document, "node-a")) << "no playlist on the node";
  EXPECT_FALSE(dataSource->nodeControlFillDocument(*document, ""));

  // The three entries take different routes: "m1" is found by ID, "other" is missed by ID but
  // found by its path, and "unknown" is missed by both.
  node->setCurrentPlaylist({Value(clipInfoEntry("p1", "m1", "/media/m1.mov")),
                            Value(clipInfoEntry("p2", "other", "/media/m2.mov")),
                            Value(clipInfoEntry("p3", "unknown", "/media/unknown.mov"))});
  node->setCurrentStatus({{"status", Value("PAUSED")},
                          {"playlistUniqueID", Value("node-playlist")},
                          {"loopMode", Value(true)},
                          {"chainMode", Value(false)},
                          {"cueMode", Value(true)}});
  std::vector<std::string> posted;
  std::vector<platform::ObserverToken> observers;
  for (const char* name : {"lockedClipsDidChange", "playbackStatusDidChange", "playbackAuthenticationDidChange"}) {
    observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [&posted](const platform::Notification& n) { posted.push_back(n.name); }));
  }

  ASSERT_TRUE(dataSource->nodeControlFillDocument(*document, "node-a"));
  // Tasks queued on the main run loop during the fill are run here, before the results and the
  // posted names are checked.
  platform::RunLoop::main().drainReadyTasks();

  const auto rows = document->playlist();
  ASSERT_EQ(rows.size(), 2u) << "the entry without a catalogue clip is left out";
  EXPECT_EQ(rows[0]->playbackUniqueID(), "p1");
  EXPECT_EQ(rows[1]->playbackUniqueID(), "p2");
  EXPECT_EQ(rows[1]->displayName(), "m2 name") << "the catalogue clip found by path";
  EXPECT_EQ(rows[1]->mediaItemUniqueID(), "other") << "the node's IDs win";
  EXPECT_EQ(rows[0]->uniqueID(), "clip-p1");
  EXPECT_EQ(rows[0]->nodeUniqueID(), "node-a");
  EXPECT_EQ(rows[0]->inPointInSeconds(), 2.0);
  EXPECT_FALSE(rows[0]->hasOutPoint()) << "the node said it has none";
  EXPECT_EQ(rows[0]->displaySizeWidth(), 640.0f);
  EXPECT_EQ(rows[0]->clipEndBehaviour(), ClipEndBehaviour::Chain);
  // The first lookup goes by media item and folder without naming a node, so a clip catalogued for
  // another node could also match.
  EXPECT_EQ(dataSource->lookups.front(), "id m1 node any folder folder-1");

  EXPECT_EQ(document->uniqueID(), "node-playlist");
  EXPECT_TRUE(document->loop());
  EXPECT_FALSE(document->chain());
  EXPECT_TRUE(document->cueMode());
  // A/B roll and the node B name were both set at the top of the test; taking over a single node's
  // playlist clears them.
  EXPECT_FALSE(document->abRoll());
  EXPECT_EQ(document->nodeAUniqueID(), "node-a");
  EXPECT_EQ(document->nodeAName(), "Studio A");
  EXPECT_EQ(document->nodeBName(), std::nullopt);
  EXPECT_TRUE(document->isDocumentEdited());
  EXPECT_GT(rows[0]->relativeStartTimeAsString().value_or("").size(), 0u) << "start times computed";

  // One thumbnail request per row, at its middle.
  std::vector<std::string> requests;
  for (const auto& command : node->controlCommands()) requests.push_back(command->command());
  // Position 11 is the middle of the part that plays: in point 2, no out point, so the end is the
  // 20 s duration, and (2 + 20) / 2 = 11. Using the unset out point would give 7.
  EXPECT_EQ(requests, (std::vector<std::string>{"fmmediaitemthumbnail folder-1 m1 11.000000",
                                                "fmmediaitemthumbnail folder-1 other 11.000000"}));
  // Comparing the whole list checks the order and also that each name was posted exactly once.
  EXPECT_EQ(posted, (std::vector<std::string>{"lockedClipsDidChange", "playbackStatusDidChange",
                                              "playbackAuthenticationDidChange"}));
}

}  // namespace
}  // namespace nodes
