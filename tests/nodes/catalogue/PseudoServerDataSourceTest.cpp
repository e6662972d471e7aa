// The catalogue data source: its catalogue under the given folder, the reset
// of a new store, and the catalogue operations answered through it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nodes/catalogue/PseudoServerDataSource.h"
#include "platform/application/UserDefaults.h"
#include "tests/nodes/catalogue/ClipCatalogueFixture.h"

namespace nodes {
namespace {

using catalogue_testing::makeClip;
using platform::Value;
using ::testing::ElementsAre;

// Runs the data source against a defaults file of its own, seeded with one node that has one media
// folder marked as initialised. A reset shows as that mark being cleared.
class PseudoServerDataSourceTest : public catalogue_testing::ClipCatalogueFixture {
 protected:
  // Also called by hand within a test to put the seed back after a data source has changed it. The
  // mark starts as true, so that a later false can be put down to the data source.
  void SetUp() override {
    const platform::Dictionary folder{{"mediaFolderUniqueID", Value("folder-1")},
                                      {"mediaFolderInitialized", Value(true)}};
    const platform::Dictionary node{{kSavedNodeUniqueIDKey, Value("node-1")},
                                    {kSavedNodeNameKey, Value("Studio")},
                                    {kSavedNodeMediaFoldersKey, Value(platform::Array{Value(folder)})}};
    defaults_.setObject(Value(platform::Array{Value(node)}), kDiscoveredNodesKey);
  }

  // Every call uses the same folder, so a second data source finds the store left by the first.
  // Notifications go to the fixture's own centre.
  std::shared_ptr<PseudoServerDataSource> makeDataSource() {
    PseudoServerDataSource::Options options;
    options.notificationCenter = &center_;
    options.bundleName = "Test";
    return PseudoServerDataSource::create(folder_.path(), nullptr, std::move(options));
  }

  // Looks only at the first folder of the first node, and also answers false when no node or
  // folder is saved. The array is held in a local because the folders pointer refers into it.
  bool savedFolderInitialized() {
    const platform::Array saved = defaults_.arrayForKey(kDiscoveredNodesKey).value_or(platform::Array{});
    if (saved.empty()) return false;
    const platform::Array* folders = saved.front()[kSavedNodeMediaFoldersKey].array();
    return folders && !folders->empty() && folders->front()["mediaFolderInitialized"].booleanOr(false);
  }

  // Must be declared before the override, which refers to it; destruction in reverse order then
  // lifts the override while the defaults still exist.
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
};

TEST_F(PseudoServerDataSourceTest, ANewCatalogueIsResetAndServesTheCatalogueOperations) {
  std::shared_ptr<PseudoServerDataSource> source = makeDataSource();
  EXPECT_EQ(source->description(), "Local Server");
  EXPECT_EQ(source->type(), 1);
  EXPECT_EQ(source->rootPath(), root());
  EXPECT_FALSE(savedFolderInitialized());  // enumerated afresh into the new store

  perform([&] { source->addOrUpdateClips({makeClip({"clip-1", "/m/x.mov"})}); });
  EXPECT_THAT(changeNames(), ElementsAre("clipsAdded"));
  ASSERT_TRUE(source->clipsForNodeUniqueID("node-1"));
  EXPECT_EQ(source->clipsForNodeUniqueID("node-1")->size(), 1u);
  EXPECT_TRUE(source->clipWithUniqueID("clip-1"));

  // An existing store is not reset.
  source.reset();
  // Creating the first data source cleared the mark, so the seed is written again. If the second
  // creation reset the folder too, the mark would be false once more.
  defaults_.setObject(Value(), kDiscoveredNodesKey);
  SetUp();
  source = makeDataSource();
  EXPECT_TRUE(savedFolderInitialized());
  // The clip was added through the first data source, so finding it shows that the second opened
  // the same store.
  EXPECT_TRUE(source->clipWithUniqueID("clip-1"));
}

TEST_F(PseudoServerDataSourceTest, ErasingANodeRemovesItsClipsAndItsSavedEntry) {
  std::shared_ptr<PseudoServerDataSource> source = makeDataSource();
  // The second clip belongs to another node and serves as the control: erasing must go by node and
  // not empty the store.
  storeClips(source->catalogue(), {makeClip({"clip-1", "/m/x.mov"}), makeClip({"clip-2", "/m/y.mov", "", "node-2"})});
  ASSERT_TRUE(source->eraseTracesForNodeWithUniqueID("node-1").ok());
  EXPECT_FALSE(source->clipWithUniqueID("clip-1"));
  EXPECT_TRUE(source->clipWithUniqueID("clip-2"));
  // The seed holds only node-1, so removing its entry leaves an empty list.
  EXPECT_TRUE(defaults_.arrayForKey(kDiscoveredNodesKey).value_or(platform::Array{}).empty());
}

}  // namespace
}  // namespace nodes
