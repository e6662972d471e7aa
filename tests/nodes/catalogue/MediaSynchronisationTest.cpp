// Media synchronisation: media folders, media items, their change lists and
// the clip attributes, against a scripted node (the steps run on the test
// thread, standing in for the polling thread) and against the stand-in node
// through the real polling thread and the catalogue.

#include "nodes/catalogue/MediaSynchronisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/alerts/AlertPresenter.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "nodes/catalogue/ClipCatalogue.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/catalogue/PseudoServerDataSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/nodes/TestPropertyListText.h"
#include "tests/nodes/catalogue/StandinCatalogue.h"
#include "tests/nodes/ScriptedNodeServer.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using testing_support::runMainLoopUntil;
using testing_support::ScriptedNodeServer;
using Reply = ScriptedNodeServer::Reply;
using Lines = std::vector<std::string>;

// The dict holds a key without a value and is not closed before the array ends, so this is not
// well-formed XML. It stands for a reply that arrives but cannot be parsed, as opposed to one the
// node refuses with ERROR.
const std::string kBrokenPropertyList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array><dict><key>changeType</key>"
    "</array>\n</plist>\n";

// Builds a complete item info. The absolute path is fixed to /media/F1, which matches the path
// answer() gives for the folder F1, so use it for items of that folder only. Tests that need a
// faulty or altered info change single keys of the result before turning it into text.
Dictionary clipInfo(const std::string& name, double duration = 2.0) {
  return Dictionary{{"clipInfoRelativePathToMediaItem", Value(name)},
                    {"clipInfoAbsolutePathToMediaItem", Value("/media/F1/" + name)},
                    {"clipInfoDisplayName", Value(name)},
                    {"clipInfoDurationInSeconds", Value(duration)},
                    {"clipInfoFramesPerSecond", Value(25.0)},
                    {"clipInfoValidationStatus", Value(2)},
                    {"clipInfoMediaFolderPath", Value("/media/F1")}};
}

// Builds one entry of a change list. The ID is a Value rather than a string so that a test can put
// an array where a string belongs. Attribute changes pass "attributeName" as the key.
Dictionary change(const char* type, Value id, const char* idKey = "mediaItemUniqueID") {
  return Dictionary{{"changeType", Value(type)}, {idKey, std::move(id)}};
}

// What the scripted node holds; every reply is written from it. Replies are
// raw texts where a test wants to send something malformed.
struct FakeNode {
  // The state a test starts from is one folder F1 with the items I1 and I2 at change number 100,
  // and nothing in its change list.
  std::string folderList = plist(Array{"F1"});
  // Kept as text without the line end, which answer() appends, so that a test can also send
  // "ERROR", "12abc" or "-3" here.
  std::string folderChangeNumber = "100";
  std::string itemList = plist(Array{"I1", "I2"});
  // An item that is listed but has no entry here gets ERROR for its info. A test that lists or
  // adds I3 must therefore also supply its info, unless the refusal is what it is after.
  std::map<std::string, std::string> itemInfo{{"I1", plist(clipInfo("one.mov"))}, {"I2", plist(clipInfo("two.mov"))}};
  std::string folderChanges = plist(Array{});
  std::string attributeChangeNumber = "7";
  std::string attributeNames = plist(Array{"Clip End Behaviour", "Alpha Key"});
  // The two attributes differ on purpose. One is "MultipleValues" with direction "Output"; the
  // other is "Boolean" with direction "Input" and still names possible values, so that the test
  // can see them dropped.
  std::map<std::string, std::string> attributeInfo{
      {"Clip End Behaviour", plist(Dictionary{{"attributeType", "MultipleValues"},
                                              {"attributePossibleValues", Array{"Stop", "Loop"}},
                                              {"attributeDirection", "Output"},
                                              {"attributeDisplayName", "End"},
                                              {"attributeDefaultValue", "Stop"},
                                              {"attributePluginName", "Player"}})},
      {"Alpha Key", plist(Dictionary{{"attributeType", "Boolean"},
                                     {"attributePossibleValues", Array{"On", "Off"}},
                                     {"attributeDirection", "Input"}})}};
  std::string attributeChanges = plist(Array{});

  // Matches whole lines or command prefixes from top to bottom and builds the reply from the
  // fields alone. It keeps no state of its own, so the same line gets the same reply until a test
  // edits the node. The caller must hold the fixture's mutex.
  Reply answer(const std::string& line) const {
    // Cuts off the command by its length, so the prefix passed here must be the one just matched,
    // trailing space included. The rest is taken whole, spaces and all: "atattributeinfo Alpha
    // Key" gives "Alpha Key".
    const auto argument = [&](std::string_view command) { return line.substr(command.size()); };
    // A key that is not in the map is answered with ERROR, as a node refusing the query.
    const auto found = [](const std::map<std::string, std::string>& replies, const std::string& key) {
      const auto reply = replies.find(key);
      return Reply::text(reply == replies.end() ? "ERROR\r\n" : reply->second);
    };
    if (line == "version") return Reply::text("201\r\n");  // the test thread does the polling
    if (line == "fmmediafoldersuniqueids") return Reply::text(folderList);
    if (line.starts_with("fmmediafolderinfo ")) {
      return Reply::text(plist(Dictionary{{"absolutePath", "/media/" + argument("fmmediafolderinfo ")},
                                          {"caseSensitive", true}}));
    }
    // The folder ID in the line is not looked at, so any folder asked about has the same change
    // number and the same item list.
    if (line.starts_with("fmlastchangenumber ")) return Reply::text(folderChangeNumber + "\r\n");
    if (line.starts_with("fmmediaitemsuniqueids ")) return Reply::text(itemList);
    if (line.starts_with("fmmediaiteminfo F1 ")) return found(itemInfo, argument("fmmediaiteminfo F1 "));
    // The number asked from is ignored. The node sends the list as the test wrote it, so a test
    // has to keep the list and the change number in step itself.
    if (line.starts_with("fmmediaitemschangessince ")) return Reply::text(folderChanges);
    if (line == "atlastchangenumber") return Reply::text(attributeChangeNumber + "\r\n");
    if (line == "atattributenames") return Reply::text(attributeNames);
    if (line.starts_with("atattributeinfo ")) return found(attributeInfo, argument("atattributeinfo "));
    if (line.starts_with("atattributechangessince ")) return Reply::text(attributeChanges);
    // A command not named above is refused rather than left without a reply.
    return Reply::text("ERROR\r\n");
  }
};

// Records what reaches the delegate; it must all arrive on the main thread.
class RecordingMediaDelegate : public NodeConnectionDelegate {
 public:
  void mediaFoldersDidChange(const NodeMediaFoldersInfo& info) override {
    onMain();
    folderReports.push_back(info);
  }
  // Records the batch first and then hands it on, both within the one call on the main thread. A
  // test that waits for the batch count therefore finds the catalogue already told.
  void addOrUpdateClipsWithMediaItems(const std::vector<std::shared_ptr<MediaItem>>& items) override {
    onMain();
    batches.push_back(items);
    if (catalogue) catalogue->addOrUpdateClipsWithMediaItems(items);
  }
  void markClipsAsOfflineForMediaItemsUniqueIDs(const Array& items) override {
    onMain();
    offline.push_back(items);
    if (catalogue) catalogue->markClipsAsOfflineForMediaItemsUniqueIDs(items);
  }
  void markClipsAsOfflineForMediaItemsNotListed(const MediaFolderListing& listing) override {
    onMain();
    // Keeps just the IDs of the listing, which is enough to compare which items were listed and
    // how often a whole listing was reported.
    listings.push_back(listing.mediaItemUniqueIDs);
    if (catalogue) catalogue->markClipsAsOfflineForMediaItemsNotListed(listing);
  }
  void possibleClipAttributeDidChange(const Dictionary& info) override {
    onMain();
    attributeReports.push_back(info);
  }

  // These lists have no lock. They are filled by callbacks on the main thread and read by the test
  // between runs of the main loop; a callback on another thread would race with the test, which is
  // why onMain() is called first in the callbacks.
  std::vector<NodeMediaFoldersInfo> folderReports;
  std::vector<std::vector<std::shared_ptr<MediaItem>>> batches;
  std::vector<Array> offline;
  std::vector<std::vector<std::string>> listings;
  std::vector<Dictionary> attributeReports;
  bool allOnMainThread = true;
  // When set, the media reports go on to it as the data source hands them on.
  std::unique_ptr<ClipCatalogue> catalogue;

 private:
  // Once false the flag stays false, so a single call on another thread is still visible at the
  // end of the test.
  void onMain() { allOnMainThread = allOnMainThread && platform::isMainThread(); }
};

// An item without an ID shows up as "?", so a comparison fails with a readable list instead of
// throwing on an empty optional.
std::vector<std::string> mediaItemIDs(const std::vector<std::shared_ptr<MediaItem>>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item->uniqueID().value_or("?"));
  return result;
}

std::vector<std::string> names(const std::vector<std::shared_ptr<Attribute>>& attributes) {
  std::vector<std::string> result;
  for (const auto& attribute : attributes) result.push_back(attribute->name().value_or("?"));
  return result;
}

// Gives a test an open link to the scripted node and a MediaSynchronisation to drive by hand. The
// pattern is to edit the node, call a check on the test thread, look at the folder and the lines
// sent, and then run the main loop so that the posted reports reach the delegate.
class MediaSynchronisationTest : public ::testing::Test {
 protected:
  // The port comes from server_, which as a member is already constructed here. The wait must also
  // see the polling thread ended; otherwise its commands could mix with those of the test and the
  // line comparisons would not hold.
  void SetUp() override {
    connection_ = NodeConnection::create(delegate_);
    connection_->setAddress("127.0.0.1");
    connection_->setPortNumber(std::to_string(server_.port()));
    connection_->startConnection();
    // The node answers "version" 201, so the polling thread ends at once and
    // the test thread sends the commands.
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return connection_->isConnected() && server_.countLines("version") == 1 && !connection_->isRunning(); },
        "the link to open"));
    // The scripted node has no command that tells its ID or name, so both are set by hand. The
    // reports carry them, and onlineClips() looks the clips up under "uid-1".
    connection_->setNodeUniqueID("uid-1");
    connection_->setName("Studio A");
  }
  // Stops the link while the server, the delegate and the mutex still exist. Google Test calls
  // this even if an assertion in SetUp() failed.
  void TearDown() override { connection_->stopConnection(); }

  // Changes made in one call become visible to the node's replies together, so a change number and
  // its list belong in the same edit. The mutex is not recursive and the replies need it too: the
  // function passed in must neither call editNode() again nor wait for a reply.
  void editNode(const std::function<void(FakeNode&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(node_);
  }
  // Looks the live folder up afresh at each call. The result is null until a check has found F1 in
  // the node's list.
  std::shared_ptr<MediaFolder> folder() const { return connection_->mediaFolderWithUniqueID("F1"); }
  // Lines the node received from `first` on.
  Lines linesFrom(std::size_t first) const {
    // The clamp keeps the start inside the list: with 7 lines and first = 9 the range begins at
    // the end and is empty, instead of starting past it.
    const Lines all = server_.lines();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
  }
  // Runs the first check and lets its reports arrive.
  void synchroniseFolderOnce() {
    // Leaves the folder initialized at change number 100 with one batch already delivered, so
    // tests that go on from here wait for the second batch. With a catalogue in use,
    // useClipCatalogue() has to come first or this batch does not reach it.
    sync_.checkForMediaFolderChanges(*connection_);
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->batches.size() == 1; }, "the first batch"));
    ASSERT_TRUE(folder()->initialized());
  }
  // Hands the reports on to a real catalogue, as the application does.
  void useClipCatalogue() {
    // The catalogue lives in the fixture's temporary directory and is given the fixture's own
    // notification centre. The assertion stops the test early if the catalogue could not be opened
    // there.
    ClipCatalogue::Options options;
    options.notificationCenter = &catalogueCenter_;
    options.bundleName = "Test";
    delegate_->catalogue = ClipCatalogue::create(home_.path(), options);
    ASSERT_TRUE(delegate_->catalogue->isEnabled());
  }
  // The names of the catalogue's clips of the node that are online, sorted.
  std::vector<std::string> onlineClips() const {
    // Needs useClipCatalogue() first, since it dereferences the catalogue. Sorting makes the
    // result independent of the order in which the catalogue returns its clips.
    std::vector<std::string> online;
    for (const auto& clip : delegate_->catalogue->clipsForNodeUniqueID("uid-1")) {
      if (clip->online()) online.push_back(clip->displayName());
    }
    std::sort(online.begin(), online.end());
    return online;
  }
  // The main queue runs its blocks in order, so once this block has run, those posted before it
  // have run too. That lets a test state that a report did not come, which waiting for a condition
  // cannot show.
  void drainMainQueue() {
    bool done = false;
    platform::DispatchQueue::main().async([&] { done = true; });
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }, "the main queue to run empty"));
  }

  // The clock must come before the override that refers to it. Both are declared ahead of the
  // connection and so outlive it. No test of this fixture moves the clock.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::CapturedDiagnostics diagnostics_;
  // For a catalogue the delegate hands the reports on to; they outlive it.
  testing_support::TemporaryDirectory home_;
  platform::NotificationCenter catalogueCenter_;
  std::mutex mutex_;
  FakeNode node_;  // guarded by mutex_
  // Declared after mutex_ and node_ because its handler uses both: they exist before the first
  // line can arrive and are destroyed only after the server is gone.
  ScriptedNodeServer server_{[this](const std::string& line) {
    std::lock_guard lock(mutex_);
    return node_.answer(line);
  }};
  std::shared_ptr<RecordingMediaDelegate> delegate_ = std::make_shared<RecordingMediaDelegate>();
  std::shared_ptr<NodeConnection> connection_;
  MediaSynchronisation sync_;
};

TEST_F(MediaSynchronisationTest, FirstCheckEnumeratesFetchesAndHandsTheFolderOverInOneBatch) {
  // Leaves out what was sent while the link was opened, such as "version", so that the comparison
  // starts with the check itself.
  const std::size_t start = server_.lines().size();
  sync_.checkForMediaFolderChanges(*connection_);
  // A single check does the whole job in this order. The change number is asked for before the
  // listing and again after the last info; it is 100 both times, and no change list is requested.
  EXPECT_EQ(linesFrom(start), (Lines{"fmmediafoldersuniqueids", "fmmediafolderinfo F1", "fmlastchangenumber F1",
                                     "fmmediaitemsuniqueids F1", "fmmediaiteminfo F1 I1", "fmmediaiteminfo F1 I2",
                                     "fmlastchangenumber F1"}));
  // Posted, not called: the polling thread never waits for the main thread.
  EXPECT_TRUE(delegate_->batches.empty());
  ASSERT_TRUE(folder());
  EXPECT_TRUE(folder()->initialized());
  EXPECT_EQ(folder()->lastChangeNumber(), 100u);
  EXPECT_EQ(folder()->path(), "/media/F1");
  EXPECT_TRUE(folder()->caseSensitive());
  // The items have left the folder for the batch. Neither those still to be fetched nor those
  // waiting to be handed over may stay behind, or they would be handed over again.
  EXPECT_EQ(folder()->mediaItemsCount() + folder()->mediaItemsToSaveCount(), 0u);

  // The batch and the two folder reports arrive as separate calls, so the wait covers all three.
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->batches.size() == 1 && delegate_->folderReports.size() == 2; },
                               "the reports"));
  EXPECT_TRUE(delegate_->allOnMainThread);
  const auto& batch = delegate_->batches.front();
  ASSERT_EQ(mediaItemIDs(batch), (std::vector<std::string>{"I1", "I2"}));
  // The paths, duration and status come from the node's reply, while the folder ID, the node name
  // and the node ID are filled in from the folder and the connection.
  const MediaItemInfo first = batch.front()->info();
  EXPECT_EQ(first.absolutePath, "/media/F1/one.mov");
  EXPECT_EQ(first.relativePath, "one.mov");
  EXPECT_EQ(first.mediaFolderUniqueID, "F1");
  EXPECT_EQ(first.durationInSeconds, 2.0);
  EXPECT_EQ(first.validationStatus, 2);
  EXPECT_EQ(first.nodeName, "Studio A");
  EXPECT_EQ(first.nodeUniqueID, "uid-1");
  EXPECT_TRUE(first.initialized);

  // The folder added, then the folder initialized; each report is a copy of
  // the list taken when it was made, never the live folders.
  const NodeMediaFoldersInfo& added = delegate_->folderReports.front();
  const NodeMediaFoldersInfo& initialized = delegate_->folderReports.back();
  EXPECT_EQ(initialized.nodeUniqueID, "uid-1");
  EXPECT_EQ(initialized.nodeName, "Studio A");
  ASSERT_EQ(added.mediaFoldersArray.size(), 1u);
  ASSERT_EQ(initialized.mediaFoldersArray.size(), 1u);
  EXPECT_FALSE(added.mediaFoldersArray.front()->initialized());
  EXPECT_TRUE(initialized.mediaFoldersArray.front()->initialized());
  EXPECT_NE(initialized.mediaFoldersArray.front(), folder());
  // Changes the live folder to 5 after the report was made. The report still reading 100 shows
  // that the folders in it are copies and not just a copied list of pointers.
  folder()->setLastChangeNumber(5);
  EXPECT_EQ(initialized.mediaFoldersArray.front()->lastChangeNumber(), 100u);
}

TEST_F(MediaSynchronisationTest, ChangeListRefetchesChangedItemsMarksDeletedOnesOfflineAndAdvances) {
  synchroniseFolderOnce();
  editNode([](FakeNode& node) {
    node.folderChangeNumber = "105";
    // I3 is added twice and I2 deleted twice, to show that repeated entries count once. I4 has a
    // change type that is not acted on: it must be neither fetched nor reported offline.
    node.folderChanges = plist(Array{change("mediaItemChangeTypeAdded", "I3"), change("mediaItemChangeTypeAdded", "I3"),
                                     change("mediaItemChangeTypeBecameInvalid", "I1"),
                                     change("mediaItemChangeTypeDeleted", "I2"),
                                     change("mediaItemChangeTypeDeleted", "I2"),
                                     change("mediaItemChangeTypeRenamed", "I4")});
    node.itemInfo["I3"] = plist(clipInfo("three.mov"));
    Dictionary invalid = clipInfo("one.mov");
    invalid["clipInfoValidationStatus"] = 1;
    node.itemInfo["I1"] = plist(invalid);
  });
  sync_.checkForMediaFolderChanges(*connection_);
  // The list is asked for from the folder's saved number, 100, and not from the new number 105.
  EXPECT_EQ(server_.countLines("fmmediaitemschangessince F1 100i"), 1u);
  EXPECT_EQ(folder()->lastChangeNumber(), 105u);
  const auto pending = folder()->mediaItems();
  // The check that reads the change list only notes the items, in the order of the changes. Their
  // info is not fetched yet.
  ASSERT_EQ(mediaItemIDs(pending), (std::vector<std::string>{"I3", "I1"}));
  EXPECT_TRUE(pending.front()->online());
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->offline.size() == 1; }, "the offline report"));
  // Two deletions make one entry. The item key here ends in "Id", whereas the change list from the
  // node spells it "mediaItemUniqueID"; the comparison is exact, so the two must not be mixed up.
  EXPECT_EQ(delegate_->offline.front(),
            (Array{Dictionary{{"mediaItemUniqueId", "I2"}, {"mediaFolderUniqueID", "F1"}}}));

  // Their info is fetched at the next check, and the item that became
  // invalid carries its new status.
  sync_.checkForMediaFolderChanges(*connection_);
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->batches.size() == 2; }, "the second batch"));
  const auto& batch = delegate_->batches.back();
  // The batch comes as I1, I3, although the items were pending as I3, I1.
  ASSERT_EQ(mediaItemIDs(batch), (std::vector<std::string>{"I1", "I3"}));
  EXPECT_EQ(batch.front()->validationStatus(), 1);
  // Still one request: the saved number is now 105, equal to the node's, so this check had no
  // reason to read the change list.
  EXPECT_EQ(server_.countLines("fmmediaitemschangessince F1 100i"), 1u);

  // A change number below the stored one: enumerated afresh at the next check.
  editNode([](FakeNode& node) { node.folderChangeNumber = "50"; });
  // The saved number is 105 and the node now says 50. This check only marks the folder as not
  // initialized; the next one lists it and takes over 50.
  sync_.checkForMediaFolderChanges(*connection_);
  EXPECT_FALSE(folder()->initialized());
  sync_.checkForMediaFolderChanges(*connection_);
  // One listing from the first synchronisation and one from the number going back.
  EXPECT_EQ(server_.countLines("fmmediaitemsuniqueids F1"), 2u);
  EXPECT_TRUE(folder()->initialized());
  EXPECT_EQ(folder()->lastChangeNumber(), 50u);
}

// The node started afresh (its change number went back) while files were
// removed and put back: each whole listing leaves the catalogue with the
// folder's files online and the others offline.
TEST_F(MediaSynchronisationTest, AWholeListingSetsOfflineTheClipsOfFilesGoneAndOnlineThoseBack) {
  ASSERT_NO_FATAL_FAILURE(useClipCatalogue());
  // Takes two checks, one to notice the lower number and one to list. The number passed must
  // therefore be below the folder's current one, which is why the calls go from 100 to 50, 40 and
  // 30.
  const auto listAgain = [&](Array items, const char* changeNumber) {
    editNode([&](FakeNode& node) {
      node.itemList = plist(items);
      node.folderChangeNumber = changeNumber;
    });
    sync_.checkForMediaFolderChanges(*connection_);  // the number went back: listed afresh at the next check
    ASSERT_FALSE(folder()->initialized());
    sync_.checkForMediaFolderChanges(*connection_);
  };
  synchroniseFolderOnce();
  ASSERT_TRUE(runMainLoopUntil([&] { return onlineClips() == std::vector<std::string>{"one.mov", "two.mov"}; },
                               "both clips stored"));

  listAgain(Array{"I1"}, "50");
  // I2 is missing from the new listing, and that alone sets its clip offline.
  ASSERT_TRUE(runMainLoopUntil([&] { return onlineClips() == std::vector<std::string>{"one.mov"}; },
                               "the clip of the file gone set offline"));
  EXPECT_EQ(delegate_->catalogue->clipsForNodeUniqueID("uid-1").size(), 2u) << "nothing is deleted";
  // The clip went offline through the whole listing and not through a deletion in a change list,
  // which would have been recorded here.
  EXPECT_TRUE(delegate_->offline.empty()) << "the change list told nothing";

  listAgain(Array{"I1", "I2"}, "40");
  ASSERT_TRUE(runMainLoopUntil([&] { return onlineClips() == std::vector<std::string>{"one.mov", "two.mov"}; },
                               "the file put back online"));

  // A folder emptied is listed whole at every check.
  listAgain(Array{}, "30");
  // An empty listing still has to be reported. If it were passed over for having no items, the
  // clips of the last files would stay online.
  ASSERT_TRUE(runMainLoopUntil([&] { return onlineClips().empty(); }, "every clip offline"));
  // One report for each whole listing, the empty one included, with the IDs as the node listed
  // them.
  EXPECT_EQ(delegate_->listings,
            (std::vector<std::vector<std::string>>{{"I1", "I2"}, {"I1"}, {"I1", "I2"}, {}}));
}

// The node started afresh while a file went (I2): its change list under a
// higher number names no deletion. A list that does not reach back to the
// saved number makes the folder listed whole, and the file's clip offline;
// a node that does not number its changes is taken at its word.
TEST_F(MediaSynchronisationTest, AChangeListThatDoesNotReachBackListsTheFolderWhole) {
  // Takes the number as a Value so that a case can also send it as text.
  const auto numbered = [](const char* type, const char* id, Value number) {
    Dictionary numberedChange = change(type, id);
    numberedChange["changeNumber"] = std::move(number);
    return numberedChange;
  };
  struct Case {
    const char* name;
    std::string changes;  // asked for since 100, under the number 201
    bool listedWhole;
    std::vector<std::string> online;
  };
  // The saved number is 100, so a list that reaches back has to start at 101. One that starts at
  // 201, or is empty although the number rose, leaves a gap and the folder is listed whole.
  // Without usable numbers no gap can be seen, the list is accepted, and I2 stays online although
  // its file is gone.
  const std::vector<Case> cases{
      {"numbered from past the saved number", plist(Array{numbered("mediaItemChangeTypeAdded", "I1", 201)}), true,
       {"one.mov"}},
      {"naming no change", plist(Array{}), true, {"one.mov"}},
      {"numbered from the saved number on",
       plist(Array{numbered("mediaItemChangeTypeDeleted", "I2", 101), numbered("mediaItemChangeTypeAdded", "I1", 201)}),
       false, {"one.mov"}},
      {"not numbered", plist(Array{change("mediaItemChangeTypeAdded", "I1")}), false, {"one.mov", "two.mov"}},
      {"numbered with text", plist(Array{numbered("mediaItemChangeTypeAdded", "I1", "201")}), false,
       {"one.mov", "two.mov"}},
  };
  ASSERT_NO_FATAL_FAILURE(useClipCatalogue());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files listed at number 100.
    editNode([](FakeNode& node) {
      node.itemList = plist(Array{"I1", "I2"});
      node.folderChangeNumber = "100";
    });
    // Forces a whole listing in one check, whatever number the previous case left. Going from 201
    // back to 100 would otherwise need two checks. On the first round there is no folder yet.
    if (folder()) folder()->setInitialized(false);
    sync_.checkForMediaFolderChanges(*connection_);
    ASSERT_TRUE(folder()->initialized());
    // Also undoes the previous case, which may have left I2 offline.
    ASSERT_TRUE(runMainLoopUntil([&] { return onlineClips() == std::vector<std::string>{"one.mov", "two.mov"}; },
                                 "both clips online"));

    editNode([&](FakeNode& node) {
      node.itemList = plist(Array{"I1"});
      node.folderChangeNumber = "201";
      node.folderChanges = c.changes;
    });
    // Counted afresh for each case, because the set-up above has already asked for listings.
    const std::size_t listed = server_.countLines("fmmediaitemsuniqueids F1");
    sync_.checkForMediaFolderChanges(*connection_);
    EXPECT_EQ(folder()->initialized(), !c.listedWhole);
    // When the list is rejected the old number must stay, so that nothing between 100 and 201 is
    // taken as seen before the whole listing has been made.
    EXPECT_EQ(folder()->lastChangeNumber(), c.listedWhole ? 100u : 201u) << "the number is not taken";
    // For the rejected lists this check makes the whole listing; for the accepted ones it must not
    // list again. Either way the folder ends initialized at 201.
    sync_.checkForMediaFolderChanges(*connection_);
    EXPECT_EQ(server_.countLines("fmmediaitemsuniqueids F1"), listed + (c.listedWhole ? 1u : 0u));
    EXPECT_TRUE(folder()->initialized());
    EXPECT_EQ(folder()->lastChangeNumber(), 201u);
    // In the cases that expect both clips online the condition below could hold before a late
    // offline report had arrived. Running the queue empty first rules that out.
    drainMainQueue();
    EXPECT_TRUE(runMainLoopUntil([&] { return onlineClips() == c.online; }, "the clips online"));
  }
  // Only the case with the number sent as text logs this; a change without a number is not worth a
  // line.
  EXPECT_EQ(diagnostics_.count("left out the change number"), 1u);
}

TEST_F(MediaSynchronisationTest, MissingOrMalformedChangeListKeepsTheChangeNumber) {
  struct Case {
    const char* name;
    std::string changeNumber;
    std::string changes;
  };
  const std::string oneAdded = plist(Array{change("mediaItemChangeTypeAdded", "I3")});
  // In the first three cases the number is good and the list is not, in the last three it is the
  // other way round. Neither may move the folder on, or the change to I3 would be lost.
  const std::vector<Case> cases{
      {"refused list", "105", "ERROR\r\n"},
      {"list that does not parse", "105", kBrokenPropertyList},
      {"dictionary instead of a list", "105", plist(change("mediaItemChangeTypeAdded", "I3"))},
      // Read leniently these would be 0 and 12: below 100, a full enumeration.
      {"refused change number", "ERROR", oneAdded},
      {"change number with trailing text", "12abc", oneAdded},
      {"negative change number", "-3", oneAdded},
  };
  synchroniseFolderOnce();
  // The cases run one after the other on the same folder without a reset, since each has to leave
  // it as it was. A case that does alter it therefore makes later ones fail as well.
  for (const Case& c : cases) {
    editNode([&](FakeNode& node) {
      node.folderChangeNumber = c.changeNumber;
      node.folderChanges = c.changes;
    });
    const std::size_t logged = diagnostics_.messages().size();
    sync_.checkForMediaFolderChanges(*connection_);
    EXPECT_EQ(folder()->lastChangeNumber(), 100u) << c.name;
    EXPECT_TRUE(folder()->initialized()) << c.name;
    EXPECT_EQ(folder()->mediaItemsCount(), 0u) << c.name;
    // Only that something was logged is checked, not the wording, which differs with the kind of
    // failure.
    EXPECT_GT(diagnostics_.messages().size(), logged) << c.name;
  }
  // The one listing is that of synchroniseFolderOnce(), so none of the bad numbers was mistaken
  // for a number that went back.
  EXPECT_EQ(server_.countLines("fmmediaitemsuniqueids F1"), 1u);

  // Once the node answers properly the same changes are taken.
  editNode([&](FakeNode& node) {
    node.folderChangeNumber = "105";
    node.folderChanges = oneAdded;
  });
  sync_.checkForMediaFolderChanges(*connection_);
  EXPECT_EQ(folder()->lastChangeNumber(), 105u);
  EXPECT_EQ(mediaItemIDs(folder()->mediaItems()), std::vector<std::string>{"I3"});
  drainMainQueue();
  // The queue has been run empty just before, so an offline report would have arrived by now.
  EXPECT_TRUE(delegate_->offline.empty());
}

TEST_F(MediaSynchronisationTest, EntriesOfTheWrongKindAreSkippedWithALogLine) {
  // Two fields have the wrong type and the rest are good. The item must still be delivered, with
  // just those two fields left out.
  Dictionary mistyped = clipInfo("one.mov");
  mistyped["clipInfoDurationInSeconds"] = "long";
  mistyped["clipInfoLanguages"] = 5;
  editNode([&](FakeNode& node) {
    // Three entries are skipped with a log line: the number 7, "F 2" with its space and "F\n3"
    // with its line break. Commands are single lines with parts separated by spaces, so such an ID
    // would turn the query into a different one.
    node.folderList = plist(Array{"F1", 7, "F 2", "F1", "F\n3"});
    // Here the nested array, the ID with a space and the empty ID are skipped, and I1 remains.
    node.itemList = plist(Array{"I1", Array{"I2"}, "I 2", ""});
    node.itemInfo["I1"] = plist(mistyped);
  });
  sync_.checkForMediaFolderChanges(*connection_);
  ASSERT_EQ(connection_->mediaFolders().size(), 1u);
  EXPECT_EQ(diagnostics_.count("fmmediafoldersuniqueids: skipped the entry"), 3u);  // the second "F1" is no problem
  EXPECT_EQ(diagnostics_.count("fmmediaitemsuniqueids F1: skipped the entry"), 3u);
  EXPECT_EQ(diagnostics_.count("\"clipInfoDurationInSeconds\": expected a number"), 1u);
  EXPECT_EQ(diagnostics_.count("\"clipInfoLanguages\": expected an array of strings"), 1u);
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->batches.size() == 1; }, "the batch"));
  ASSERT_EQ(mediaItemIDs(delegate_->batches.front()), std::vector<std::string>{"I1"});
  EXPECT_EQ(delegate_->batches.front().front()->durationInSeconds(), 0.0);  // the value of a new item
  EXPECT_EQ(delegate_->batches.front().front()->displayName(), "one.mov");

  editNode([](FakeNode& node) {
    node.folderChangeNumber = "101";
    // Four of the five entries cannot be used: a plain string, an array as the ID, a number as the
    // change type and an ID with a space. Only I6 is left.
    node.folderChanges = plist(Array{"junk", change("mediaItemChangeTypeAdded", Array{"I5"}),
                                     Dictionary{{"changeType", 3}, {"mediaItemUniqueID", "I5"}},
                                     change("mediaItemChangeTypeDeleted", "I 7"),
                                     change("mediaItemChangeTypeAdded", "I6")});
  });
  sync_.checkForMediaFolderChanges(*connection_);
  EXPECT_EQ(mediaItemIDs(folder()->mediaItems()), std::vector<std::string>{"I6"});
  EXPECT_EQ(diagnostics_.count("skipped the change"), 4u);
  // Unlike a list that cannot be read at all, a list with some bad entries still moves the number
  // on. Otherwise the same entries would be read and logged again at the next check.
  EXPECT_EQ(folder()->lastChangeNumber(), 101u);
  // Goes through all the lines sent, so it also covers the queries made while the folder was first
  // listed.
  for (const std::string& line : server_.lines()) {
    EXPECT_EQ(line.find("F 2"), std::string::npos) << line;
    EXPECT_EQ(line.find("I 2"), std::string::npos) << line;
  }
}

TEST_F(MediaSynchronisationTest, FetchPassesOverAPendingItemAndStopsForControlCommands) {
  editNode([](FakeNode& node) {
    node.itemList = plist(Array{"I1", "I2", "I3"});
    // I1 is answered but has no path yet, I2 is complete and I3 has no info and is refused, so one
    // fetch meets all three outcomes.
    node.itemInfo["I1"] = plist(Dictionary{{"clipInfoDisplayName", "still probing"}});  // no relative path
  });
  sync_.checkForMediaFolderChanges(*connection_);
  EXPECT_EQ(server_.countLines("fmmediaiteminfo F1 I1"), 1u);  // asked once, not again and again
  // I1 stays pending for a later check, and as long as it does the folder does not count as
  // initialized.
  EXPECT_EQ(mediaItemIDs(folder()->mediaItems()), std::vector<std::string>{"I1"});  // I3 was refused and dropped
  EXPECT_FALSE(folder()->initialized());
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->batches.size() == 1; }, "the batch"));
  // I2 is delivered without waiting for I1.
  EXPECT_EQ(mediaItemIDs(delegate_->batches.front()), std::vector<std::string>{"I2"});

  // Operator commands wait for one query at most: the fetch stops after it.
  editNode([](FakeNode& node) {
    node.itemInfo["I1"] = plist(clipInfo("one.mov"));
    node.itemInfo["I3"] = plist(clipInfo("three.mov"));
  });
  // The polling thread has ended, so the command stays queued until the test processes it below.
  connection_->addControlCommand(ControlCommand::make("pbstatus"));
  std::size_t start = server_.lines().size();
  sync_.checkForMediaFolderChanges(*connection_);
  // The folder is already known, so its info is not asked for again, but it is listed again
  // because it is not initialized. After the first item's info the check stops: no second item and
  // no closing change number.
  EXPECT_EQ(linesFrom(start), (Lines{"fmmediafoldersuniqueids", "fmlastchangenumber F1", "fmmediaitemsuniqueids F1",
                                     "fmmediaiteminfo F1 I1"}));
  // I1 has been fetched. I2 is pending again, although it was delivered before, because the folder
  // was listed whole.
  EXPECT_EQ(mediaItemIDs(folder()->mediaItems()), (std::vector<std::string>{"I2", "I3"}));

  // Takes the waiting command off the queue, so that the next check can run through.
  connection_->processControlCommandsAndUpdateStatus();
  sync_.checkForMediaFolderChanges(*connection_);
  EXPECT_TRUE(folder()->initialized());
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->batches.size() == 2; }, "the second batch"));
  // The check that was cut short delivered nothing; I1 arrives together with the other two in a
  // single batch.
  EXPECT_EQ(mediaItemIDs(delegate_->batches.back()), (std::vector<std::string>{"I1", "I2", "I3"}));
}

TEST_F(MediaSynchronisationTest, AttributesAreLoadedThenFollowTheirChangeList) {
  sync_.checkForAttributeChanges(*connection_);
  const std::vector<std::string> declared{"Clip End Behaviour", "Alpha Key"};
  ASSERT_EQ(names(connection_->possibleClipAttributes()), declared);
  const auto endBehaviour = connection_->possibleClipAttributes().front();
  EXPECT_EQ(endBehaviour->displayName(), "End");
  EXPECT_EQ(endBehaviour->pluginName(), "Player");
  EXPECT_EQ(endBehaviour->defaultValue(), "Stop");
  EXPECT_EQ(endBehaviour->valueType(), "MultipleValues");
  // The values come back as "Loop", "Stop", although the node sent them the other way round.
  EXPECT_EQ(endBehaviour->possibleValues(), (std::vector<std::string>{"Loop", "Stop"}));
  // Whether an attribute is writable follows from its direction: "Output" is, and "Input" below is
  // not.
  EXPECT_TRUE(endBehaviour->isWritable());
  const auto alphaKey = connection_->possibleClipAttributes().back();
  EXPECT_FALSE(alphaKey->possibleValues());  // only kept for "MultipleValues"
  EXPECT_FALSE(alphaKey->isWritable());
  EXPECT_EQ(connection_->clipAttributesLastChangeNumber(), 7u);
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->attributeReports.size() == 1; }, "the attribute report"));
  // The report is wrapped in a Value so that its keys can be looked up by name on a constant
  // object.
  const Value loaded(delegate_->attributeReports.front());
  EXPECT_EQ(loaded["nodeUniqueID"], Value("uid-1"));
  EXPECT_EQ(loaded["nodeName"], Value("Studio A"));
  EXPECT_EQ(loaded["clipAttributesLastChangeNumber"], Value(7));
  ASSERT_TRUE(loaded["possibleClipAttributes"].array());
  EXPECT_EQ(loaded["possibleClipAttributes"].array()->size(), 2u);

  editNode([](FakeNode& node) {
    node.attributeChangeNumber = "9";
    // One attribute is changed, one deleted and one added; the last entry has a number as its
    // change type and must not add "Bad". The new info of "Alpha Key" turns its direction to
    // "Output", which shows up below as writable.
    node.attributeChanges = plist(Array{change("attributeChangeTypeChanged", "Alpha Key", "attributeName"),
                                        change("attributeChangeTypeDeleted", "Clip End Behaviour", "attributeName"),
                                        change("attributeChangeTypeAdded", "Speed", "attributeName"),
                                        Dictionary{{"changeType", 1}, {"attributeName", "Bad"}}});
    node.attributeInfo["Alpha Key"] = plist(Dictionary{{"attributeType", "Boolean"}, {"attributeDirection", "Output"}});
    node.attributeInfo["Speed"] = plist(Dictionary{{"attributeType", "Number"}});
  });
  sync_.checkForAttributeChanges(*connection_);
  EXPECT_EQ(server_.countLines("atattributechangessince 7"), 1u);
  // The changed attribute is updated within the list and the added one follows it.
  EXPECT_EQ(names(connection_->possibleClipAttributes()), (std::vector<std::string>{"Alpha Key", "Speed"}));
  EXPECT_TRUE(connection_->possibleClipAttributes().front()->isWritable());
  EXPECT_EQ(connection_->clipAttributesLastChangeNumber(), 9u);
  // One report came from loading and four come from this check. The first of the four names the
  // changed attribute, and the last carries the new change number 9.
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->attributeReports.size() == 5; }, "the change reports"));
  const Value changed(delegate_->attributeReports[1]);
  EXPECT_EQ(changed["changeType"], Value("attributeChangeTypeChanged"));
  EXPECT_EQ(changed["attributeName"], Value("Alpha Key"));
  EXPECT_EQ(changed["nodeUniqueID"], Value("uid-1"));
  EXPECT_EQ(changed["nodeName"], Value("Studio A"));
  EXPECT_EQ(Value(delegate_->attributeReports.back())["clipAttributesLastChangeNumber"], Value(9));
  EXPECT_TRUE(delegate_->allOnMainThread);

  // A change list that is not read keeps the number.
  editNode([](FakeNode& node) {
    node.attributeChangeNumber = "11";
    node.attributeChanges = "ERROR\r\n";
  });
  sync_.checkForAttributeChanges(*connection_);
  // The node's number rose from 9 to 11, but its list was refused. Keeping 9 means the same
  // changes are asked for again.
  EXPECT_EQ(connection_->clipAttributesLastChangeNumber(), 9u);

  // A lower number empties the list; the next check loads them all again.
  editNode([](FakeNode& node) { node.attributeChangeNumber = "3"; });
  sync_.checkForAttributeChanges(*connection_);
  EXPECT_TRUE(connection_->possibleClipAttributes().empty());
  sync_.checkForAttributeChanges(*connection_);
  // The node's own list of names was never edited, so loading it afresh brings back the deleted
  // attribute and drops "Speed", which was known from the change list alone.
  EXPECT_EQ(names(connection_->possibleClipAttributes()), declared);
  EXPECT_EQ(connection_->clipAttributesLastChangeNumber(), 3u);
}

// --- Against the stand-in node, through the polling thread and the catalogue ---

TEST(MediaSynchronisationStandinTest, NodeClipsFillTheCatalogueAndANewFileFollowsAtTheNextChangeList) {
  if (const std::string why = testing_support::standinCatalogueUnavailable(); !why.empty()) GTEST_SKIP() << why;
  testing_support::TemporaryDirectory media;
  // The first two files must exist before the node is started, so that the first synchronisation
  // finds them.
  ASSERT_TRUE(testing_support::makeTinyClip(media / "first.mov"));
  ASSERT_TRUE(testing_support::makeTinyClip(media / "second.mov"));
  testing_support::StandinCatalogue catalogue;
  const std::string failure = catalogue.start(media.path(), "Sync Test");
  ASSERT_TRUE(failure.empty()) << failure;
  PseudoServerDataSource& source = catalogue.source();
  const NodeConnectionPtr& connection = catalogue.connection();

  const auto clipNames = [&] {
    std::vector<std::string> found;
    const auto clips = source.clipsForNodeUniqueID(connection->nodeUniqueID());
    // The lookup may give no result, for instance before the node's clips are stored; that counts
    // as an empty list, so the wait simply goes on.
    for (const auto& clip : clips.value_or(DataSource::PlaylistItems{}))
      if (clip->online()) found.push_back(clip->displayName());
    std::sort(found.begin(), found.end());
    return found;
  };
  // The first check runs as soon as the node is connected, before any tick.
  ASSERT_TRUE(runMainLoopUntil([&] { return clipNames().size() == 2; }, "the first synchronisation"));
  EXPECT_EQ(clipNames(), (std::vector<std::string>{"first", "second"}));

  ASSERT_TRUE(testing_support::makeTinyClip(media / "third.mov"));
  // Names the node but no particular folder. The file was written beforehand, so it is there to be
  // found.
  source.forceEnumerationOnMediaFolderWithUniqueID(std::nullopt, connection->nodeUniqueID(), std::nullopt);
  // Tick 51 reads the change list, tick 102 fetches the new item's info.
  ASSERT_TRUE(catalogue.tickMediaPollsUntil([] { return false; }));
  // The condition passed to the ticks never holds, so it cannot end them before both polls are
  // through. The clip itself reaches the catalogue through the main loop, hence the separate wait.
  ASSERT_TRUE(runMainLoopUntil([&] { return clipNames().size() == 3; }, "the new file"));
  EXPECT_EQ(clipNames(), (std::vector<std::string>{"first", "second", "third"}));
  // The node's own three, and the transition with its duration (no graphics project is open).
  EXPECT_EQ(names(connection->possibleClipAttributes()).size(), 5u);
}

}  // namespace
}  // namespace nodes
