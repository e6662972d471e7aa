/*
 * Drives DataSource through its public calls and checks the notifications it posts, the node list
 * it saves, the connections it makes from discovered services, and the commands it queues on
 * nodes. The fixtures supply a recording service browser, a manual clock and user defaults in a
 * temporary folder, so a test itself decides when a service appears or a timer fires. Results that
 * cross threads arrive through the main run loop, so such tests must run that loop before they
 * check. Tests without a node process read the commands queued on a connection and call the reply
 * handlers by hand. The last group talks to a real process on the loopback address and is skipped
 * when that program is not built.
 */
#include "nodes/link/DataSource.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadHooks.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Only records what the data source asks for and calls nothing back, so no discovery event arrives
// by itself. A test plays the browser's part by calling the data source's own methods, such as
// serviceBrowserDidFindService.
class FakeServiceBrowser : public ServiceBrowser {
 public:
  void setDelegate(ServiceBrowserDelegate* delegate) override { delegate_ = delegate; }
  void searchForServicesOfType(const std::string& type, const std::string& domain) override {
    searches.emplace_back(type, domain);
  }
  void resolveService(const DiscoveredService& service, platform::Clock::Duration timeout) override {
    resolves.emplace_back(service, timeout);
  }
  void stop() override { stopped = true; }

  std::vector<std::pair<std::string, std::string>> searches;
  // The timeout is kept with the service so that a test can check how long a resolve may take, as
  // well as how often one was asked for.
  std::vector<std::pair<DiscoveredService, platform::Clock::Duration>> resolves;
  bool stopped = false;

 private:
  ServiceBrowserDelegate* delegate_ = nullptr;
};

// Records the catalogue calls the node list makes.
class SpyDataSource : public DataSource {
 public:
  using DataSource::DataSource;
  // endServing() is called here, while removedFolders and the override below still exist. Once the
  // base destructor runs, the vector is gone and a virtual call no longer reaches this class.
  ~SpyDataSource() override { endServing(); }
  // Does not pass the call on to the base class, so a removal has no effect beyond the ID stored
  // here, in call order.
  void removeClipsWithMediaFolderUniqueID(const std::string& mediaFolderUniqueID) override {
    removedFolders.push_back(mediaFolderUniqueID);
  }
  std::vector<std::string> removedFolders;
};

// A value that is not a dictionary gives an empty set. As the set is sorted, a comparison tests
// exactly which keys are present, whatever order they were written in.
std::set<std::string> keysOf(const Value& dictionary) {
  std::set<std::string> keys;
  if (dictionary.dictionary())
    for (const auto& [key, value] : *dictionary.dictionary()) keys.insert(key);
  return keys;
}

// Keeps the order in which the connection lists its commands, so an expected list checks the
// sequence as well as the texts.
std::vector<std::string> commandTexts(const NodeConnectionPtr& connection) {
  std::vector<std::string> texts;
  for (const auto& command : connection->controlCommands()) texts.push_back(command->command());
  return texts;
}

// A port on 127.0.0.1 where nothing listens.
int closedLoopbackPort() {
  // The socket is bound but never listens, and is closed before the port is returned. A connection
  // attempt there finds no listener, as long as no other process takes the port in the meantime.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed struct leaves sin_port at 0, which asks the kernel to choose a free port.
  // getsockname then writes the chosen port back into this same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Goes into getsockname as the size of the buffer and comes back as the size of the address, so
  // it can't be a constant.
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is held in network byte order and must be converted before it is used as a number or
  // turned into text.
  return ntohs(address.sin_port);
}

// The port is text, not a number, so an empty port can be expressed too; the test of saving nodes
// relies on that.
StaticNodeInfo staticNode(const std::string& address, const std::string& port) {
  StaticNodeInfo info;
  info.setIpAdress(address);
  info.setPortNumber(port);
  return info;
}

// Builds one folder in the form the saved node list uses. Only the ID, path and change number
// vary; both flags are true for every folder.
Dictionary folderDictionary(const std::string& id, const std::string& path, std::int64_t changeNumber) {
  return {{"mediaFolderUniqueID", Value(id)},
          {"mediaFolderPath", Value(path)},
          {"mediaFolderLastChangeNumber", Value(changeNumber)},
          {"mediaFolderInitialized", Value(true)},
          {"mediaFolderIsCaseSensitive", Value(true)}};
}

// Base of all the fixtures here. It puts the clock and the standard user defaults under the test's
// control and leaves the data source to each test, so that a test can prepare saved values or
// observers first.
class DataSourceTest : public ::testing::Test {
 protected:
  // The test's own thread becomes the one that serves the main run loop. Fixtures that override
  // SetUp call this version first.
  void SetUp() override { platform::RunLoop::main().attachCurrentThread(); }

  // The raw pointer is taken before ownership moves into the data source. browser_ therefore
  // refers to the browser of the latest data source made, and is valid only as long as that data
  // source lives.
  std::shared_ptr<SpyDataSource> makeDataSource() {
    auto browser = std::make_unique<FakeServiceBrowser>();
    browser_ = browser.get();
    return std::make_shared<SpyDataSource>(std::move(browser));
  }

  // A connection the data source holds, with the identity a node reported.
  NodeConnectionPtr addNode(DataSource& dataSource, const std::string& uniqueID, const std::string& address = "10.1.1.1",
                            const std::string& port = "7000") {
    // Relies on the new connection being the last in the list, so nothing may change the list
    // between this call and back(). No node is contacted: the ID and name that a node would report
    // are set by hand, for example "node-a" and "node-a name".
    dataSource.addStaticNodeInfoInCache(staticNode(address, port));
    auto connection = dataSource.nodes().back();
    connection->setNodeUniqueID(uniqueID);
    connection->setName(uniqueID + " name");
    return connection;
  }

  // Moves the clock in polling ticks until `done` holds (each step also runs
  // the main loop briefly, real time bounded).
  bool advanceUntil(const std::function<bool()>& done, int maxSteps = 500) {
    return testing_support::advanceClockUntil(clock_, NodeConnection::kPollingTick, done, maxSteps);
  }

  // The order of these members matters. The clock and the defaults are built before the overrides
  // that take them, and members are destroyed in reverse, so each override ends before its object
  // does. The folder likewise outlives the defaults stored in it.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
  FakeServiceBrowser* browser_ = nullptr;  // owned by the data source
};

// --- Notifications ---

TEST_F(DataSourceTest, ConnectionReportsArePostedOnTheMainThreadWithConnectionAndStatus) {
  auto dataSource = makeDataSource();
  auto node = NodeConnection::create();
  // The contents don't matter to the data source here; the test only checks that the same
  // dictionary comes out as the userInfo of the notification.
  const Dictionary status{{"status", Value("PLAYING")}, {"position", Value(1.5)}};
  using Report = std::function<void(DataSource&)>;
  // Pairs each report with the notification it must cause. nodeListDidChange has to stay last: it
  // belongs to no single node, and both the expected count and the checking loop leave out the
  // final entry.
  const std::vector<std::pair<Report, std::string>> cases = {
      {[&](DataSource& d) { d.nodePlaybackStatusChanged(status, node); }, "playbackStatusDidChange"},
      {[&](DataSource& d) { d.nodePlaybackClipUniqueIDChanged(status, node); }, "playbackClipUniqueIDDidChange"},
      {[&](DataSource& d) { d.nodeLockedClipsChanged(status, node); }, "lockedClipsDidChange"},
      {[&](DataSource& d) { d.nodePlaybackPlaylistUniqueIDChanged(status, node); }, "playbackPlaylistUniqueIDDidChange"},
      {[&](DataSource& d) { d.nodeCurrentDateTimeChanged(status, node); }, "currentDateTimeDidChange"},
      {[&](DataSource& d) { d.nodeFirstEventStartDateTimeChanged(status, node); }, "firstEventStartDateTimeChange"},
      {[&](DataSource& d) { d.nodeLastEventEndDateTimeChanged(status, node); }, "lastEventEndDateTimeChange"},
      {[&](DataSource& d) { d.nodeCurrentDelayChanged(status, node); }, "currentDelayDidChange"},
      {[&](DataSource& d) { d.nodePlaybackLoopModeChanged(status, node); }, "playbackLoopModeDidChange"},
      {[&](DataSource& d) { d.nodePlaybackChainModeChanged(status, node); }, "playbackChainModeDidChange"},
      {[&](DataSource& d) { d.nodePlaybackCueModeChanged(status, node); }, "playbackCueModeDidChange"},
      {[&](DataSource& d) { d.nodeAuthenticationChanged(status, node); }, "playbackAuthenticationDidChange"},
      {[&](DataSource& d) { d.nodePlaybackClipPositionChanged(status, node); }, "playbackClipPositionDidChange"},
      {[&](DataSource& d) { d.nodeSchedulerCurrentItemPathChanged(status, node); }, "schedulerCurrentItemPathDidChange"},
      {[&](DataSource& d) { d.nodeScheduleUniqueIDDidChange("S1", node); }, "scheduleUniqueIDDidChange"},
      {[&](DataSource& d) { d.nodePlaylistDidChangeForNode(node); }, "playlistDidChange"},
      {[&](DataSource& d) { d.nodeListDidChange(); }, "nodeListDidChange"},
  };
  struct Received {
    platform::Notification notification;
    bool onMainThread;
  };
  std::vector<Received> received;  // from this node (connections of earlier tests may still report)
  std::vector<bool> nodeListOnMainThread;
  std::vector<platform::ObserverToken> observers;
  for (const auto& [report, name] : cases) {
    // The null sender means notifications from any sender are heard, so the callback filters by
    // node itself. The tokens are kept in the vector until the test ends.
    observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [&](const platform::Notification& n) {
          // A node list change is not tied to this node, so just the thread it arrived on is
          // recorded, and more than one may arrive.
          if (n.name == "nodeListDidChange") nodeListOnMainThread.push_back(platform::isMainThread());
          if (n.sender == node.get()) received.push_back({n, platform::isMainThread()});
        }));
  }

  // Makes every report from a thread that is not the main one, as a polling thread would.
  std::thread pollingThread([&] {
    for (const auto& [report, name] : cases) report(*dataSource);
  });
  // After the join all reports have been made, but the main loop has not run yet. Anything
  // received at this point must have been posted directly on the reporting thread.
  pollingThread.join();
  EXPECT_TRUE(received.empty() && nodeListOnMainThread.empty()) << "posted on the reporting thread";
  // Of the 17 cases, 16 carry this node as sender. Waiting for exactly 16 and for at least one
  // node list change makes the indexed checks below possible.
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return received.size() == cases.size() - 1 && !nodeListOnMainThread.empty(); }));

  for (bool onMainThread : nodeListOnMainThread) EXPECT_TRUE(onMainThread);
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    const auto& [notification, onMainThread] = received[i];
    EXPECT_EQ(notification.name, cases[i].second);  // in reporting order
    EXPECT_TRUE(onMainThread);
    // The pointer form of any_cast gives null instead of throwing when the type differs. The
    // object must hold the shared pointer itself, not a raw pointer, so an observer can keep the
    // connection alive.
    const auto* object = std::any_cast<NodeConnectionPtr>(&notification.object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object, node);
    // Three shapes of userInfo are expected: a bare schedule ID is wrapped in a dictionary under
    // its own key, a playlist change carries nothing, and the other reports pass their dictionary
    // on unchanged.
    if (notification.name == "scheduleUniqueIDDidChange") {
      EXPECT_EQ(notification.userInfo, (Dictionary{{"scheduleUniqueID", Value("S1")}}));
    } else if (notification.name == "playlistDidChange") {
      EXPECT_TRUE(notification.userInfo.empty());
    } else {
      EXPECT_EQ(notification.userInfo, status);
    }
  }
}

// --- Saved node list ---

class SavedNodeListTest : public DataSourceTest {
 protected:
  // Saves three entries before any data source exists: one entered by hand with folders and
  // attributes, one found by discovery, and one without the discovery flag. Tests depend on their
  // order and on the count of three.
  void SetUp() override {
    DataSourceTest::SetUp();
    // The saved attribute is produced by Attribute itself, so the entry has the form that class
    // writes instead of a copy of its keys kept here.
    Attribute volume;
    volume.setName("Audio Volume");
    defaults_.setObject(
        Value(Array{
            Value(Dictionary{{"nodeUniqueID", Value("static-1")},
                             {"nodeName", Value("Static One")},
                             {"ipAdress", Value("10.0.0.1")},
                             {"portNumber", Value("7001")},
                             {"discoveredByNetServices", Value(false)},
                             {"mediaFolders", Value(Array{Value(folderDictionary("F1", "/media/one", 12)),
                                                          Value(folderDictionary("F2", "/media/two", 3))})},
                             {"clipAttributes", Value(Array{Value(volume.dictionary())})},
                             {"clipAttributesLastChangeNumber", Value(7)}}),
            Value(Dictionary{{"nodeUniqueID", Value("found-1")},
                             {"nodeName", Value("Found One")},
                             {"ipAdress", Value("10.0.0.2")},
                             {"portNumber", Value("7002")},
                             {"discoveredByNetServices", Value(true)}}),
            // An older entry, written before "discoveredByNetServices" existed.
            Value(Dictionary{{"nodeUniqueID", Value("legacy-1")},
                             {"ipAdress", Value("10.0.0.3")},
                             {"portNumber", Value("7003")}}),
        }),
        kDiscoveredNodesKey);
  }

  // Gives a none value when no entry has the ID or when no list is saved at all. Tests use that as
  // the sign that an entry was removed or never written.
  Value savedEntry(const std::string& uniqueID) const {
    for (const Value& entry : defaults_.arrayForKey(kDiscoveredNodesKey).value_or(Array{}))
      if (entry["nodeUniqueID"].stringOr("") == uniqueID) return entry;
    return {};
  }
  // A missing list counts as 0, the same as an empty one, so waiting for a count of 1 also works
  // before the first save.
  std::size_t savedCount() const { return defaults_.arrayForKey(kDiscoveredNodesKey).value_or(Array{}).size(); }
};

TEST_F(SavedNodeListTest, StaticNodesComeFromEntriesNotFoundByDiscovery) {
  auto dataSource = makeDataSource();
  dataSource->connectStaticNodeFromPref();
  ASSERT_EQ(dataSource->nodes().size(), 2u);  // the legacy entry counts as hand-entered
  EXPECT_EQ(dataSource->nodes()[0]->address(), "10.0.0.1");
  EXPECT_EQ(dataSource->nodes()[0]->portNumber(), "7001");
  EXPECT_FALSE(dataSource->nodes()[0]->discoveredByNetServices());
  EXPECT_EQ(dataSource->nodes()[1]->address(), "10.0.0.3");
  EXPECT_EQ(savedCount(), 3u) << "a connection without node unique ID is not saved";
}

// Follows the saved count through each step: replacing static-1 and matching the older entry leave
// it at 3, a new node makes it 4, a node without a port leaves it at 4, and two deletions bring it
// down to 2.
TEST_F(SavedNodeListTest, SavingReplacesKeepsOrAppendsEntriesWithTheSavedKeys) {
  auto dataSource = makeDataSource();
  auto renamed = addNode(*dataSource, "static-1", "10.0.0.1", "7001");
  renamed->setName("Static Renamed");
  dataSource->saveNodeToPreference(renamed);
  // The connection knows nothing of the attributes in the saved entry, yet both attribute keys
  // must still be there. Replacing an entry therefore has to merge into the old one, not overwrite
  // it whole.
  const Value replaced = savedEntry("static-1");
  EXPECT_EQ(keysOf(replaced),
            (std::set<std::string>{"clipAttributes", "clipAttributesLastChangeNumber", "discoveredByNetServices",
                                   "ipAdress", "mediaFolders", "nodeName", "nodeUniqueID", "portNumber"}));
  EXPECT_EQ(replaced["nodeName"], Value("Static Renamed"));
  EXPECT_EQ(replaced["portNumber"], Value("7001"));
  EXPECT_EQ(replaced["discoveredByNetServices"], Value(false));
  EXPECT_EQ(replaced["clipAttributesLastChangeNumber"], Value(7)) << "the saved attributes survive";

  // The older entry of the same address and port is the same node: nothing added.
  auto legacy = addNode(*dataSource, "legacy-renamed", "10.0.0.3", "7003");
  dataSource->saveNodeToPreference(legacy);
  EXPECT_EQ(savedCount(), 3u);
  EXPECT_TRUE(savedEntry("legacy-renamed").isNone());

  auto fresh = addNode(*dataSource, "new-1", "10.0.0.4", "7004");
  dataSource->saveNodeToPreference(fresh);
  EXPECT_EQ(savedCount(), 4u);
  // A node saved for the first time gets a mediaFolders key even without folders, but no attribute
  // keys. Compare the replaced entry above, which has all eight.
  EXPECT_EQ(keysOf(savedEntry("new-1")), (std::set<std::string>{"discoveredByNetServices", "ipAdress", "mediaFolders",
                                                                "nodeName", "nodeUniqueID", "portNumber"}));

  // With an empty port the node could not be reached again from the saved entry, and the count
  // must stay at 4 although the node has an ID.
  auto noPort = addNode(*dataSource, "no-port", "10.0.0.5", "");
  dataSource->saveNodeToPreference(noPort);
  EXPECT_EQ(savedCount(), 4u);

  // The two deletions use different keys: address and port together find new-1, while the unique
  // ID finds found-1.
  dataSource->deleteStaticNodeInPreferenceWithStaticNodeInfo(staticNode("10.0.0.4", "7004"));
  dataSource->deleteNodeInPreferenceWithNodeUniqueID("found-1");
  EXPECT_TRUE(savedEntry("new-1").isNone());
  EXPECT_TRUE(savedEntry("found-1").isNone());
  EXPECT_EQ(savedCount(), 2u);
  // The four connections are the ones added in this test. None came from the saved list, as
  // connectStaticNodeFromPref was not called.
  EXPECT_EQ(dataSource->nodes().size(), 4u) << "deleting saved entries leaves the node list alone";
}

// The run command passes its nodes as "-discoveredNodes": that list is for
// the run, and saving a node once wrote it over the user's saved nodes.
TEST_F(SavedNodeListTest, NodeListFromTheCommandLineIsForTheRunAndNeverReplacesTheSavedOne) {
  // The argument is a property list fragment in XML, the form in which a whole array can be given
  // as one command line value.
  const std::string runListArgument =
      "<array><dict><key>nodeUniqueID</key><string>run-1</string><key>ipAdress</key><string>127.0.0.1</string>"
      "<key>portNumber</key><string>7100</string><key>discoveredByNetServices</key><false/></dict></array>";
  // Uses the same file as the fixture's defaults and adds the arguments on top. Both this object
  // and its override are declared before the data source, so they are still in place when the data
  // source is destroyed.
  platform::UserDefaults withArguments(folder_ / "defaults.plist", {"VantelioZira", "-discoveredNodes", runListArgument});
  platform::ScopedStandardUserDefaultsOverride runDefaults(withArguments);
  auto dataSource = makeDataSource();
  dataSource->connectStaticNodeFromPref();
  // One connection, not two: the list from the arguments hides the saved one, whose static-1 and
  // legacy-1 would otherwise have been connected.
  ASSERT_EQ(dataSource->nodes().size(), 1u);
  EXPECT_EQ(dataSource->nodes()[0]->portNumber(), "7100");

  dataSource->saveNodeToPreference(addNode(*dataSource, "new-1", "10.0.0.4", "7004"));
  dataSource->deleteNodeInPreferenceWithNodeUniqueID("found-1");

  std::vector<std::string> saved;
  // A third object without arguments reads the file afresh, so the check sees what was really
  // stored and not what the run's list hides.
  const Array savedList = platform::UserDefaults(folder_ / "defaults.plist").arrayForKey(kDiscoveredNodesKey).value();
  for (const Value& entry : savedList) saved.push_back(entry["nodeUniqueID"].stringOr(""));
  // Both edits reached the stored list, with found-1 removed and new-1 appended, while run-1 was
  // not written into it.
  EXPECT_EQ(saved, (std::vector<std::string>{"static-1", "legacy-1", "new-1"}));
  std::vector<std::string> run;
  const Array runList = withArguments.arrayForKey(kDiscoveredNodesKey).value();
  for (const Value& entry : runList) run.push_back(entry["nodeUniqueID"].stringOr(""));
  // The run's own list follows the edits too. It gains new-1, and deleting found-1 changes nothing
  // because that ID was not in it.
  EXPECT_EQ(run, (std::vector<std::string>{"run-1", "new-1"}));
}

TEST_F(SavedNodeListTest, PollingThreadsReadTheSavedListAndWriteItOnlyThroughTheMainThread) {
  auto dataSource = makeDataSource();
  auto node = addNode(*dataSource, "static-1", "10.0.0.1", "7001");
  std::vector<bool> writesOnMainThread;
  // Notes the thread of each change to the saved list, so the length of the vector is also the
  // number of writes.
  auto observation = defaults_.observeKey(kDiscoveredNodesKey, [&](const Value&, const Value&) {
    writesOnMainThread.push_back(platform::isMainThread());
  });

  // Filled on the polling thread and read only after the join, so no lock is needed.
  std::uint32_t attributesChangeNumber = 0;
  std::vector<std::shared_ptr<Attribute>> attributes;
  std::thread pollingThread([&] {
    // Returns nothing to the caller here; its result is the node's own folder list, which is
    // checked after the join.
    dataSource->getMediaFoldersForNode(node);
    attributesChangeNumber = dataSource->attributesLastChangeNumberInPrefForNode(node);
    attributes = dataSource->attributesInPrefForNodeWithUniqueID("static-1");
    node->setName("Renamed By Node");
    dataSource->saveNodeToPreference(node);
  });
  pollingThread.join();

  // Both saved folders must have been read, in saved order, with the change number 12 of F1 turned
  // from a saved value into a number.
  const auto folders = node->mediaFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]->uniqueID(), "F1");
  EXPECT_EQ(folders[0]->path(), "/media/one");
  EXPECT_EQ(folders[0]->lastChangeNumber(), 12u);
  EXPECT_EQ(attributesChangeNumber, 7u);
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0]->name(), "Audio Volume");

  // The main loop has not run since the save was requested, so the old name must still be stored.
  // A write made straight from the polling thread would show here.
  EXPECT_EQ(savedEntry("static-1")["nodeName"], Value("Static One")) << "written off the main thread";
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return savedEntry("static-1")["nodeName"] == Value("Renamed By Node"); }, "the saved name"));
  // Exactly one write, made on the main thread. Reading folders and attributes must not have
  // written anything, or the vector would be longer.
  EXPECT_EQ(writesOnMainThread, std::vector<bool>{true});
}

// The saved entry has folders F1 and F2, and the node now reports F1 and F3. F2 is the one
// missing, so its clips go and it leaves the entry; F3 is new and is saved.
TEST_F(SavedNodeListTest, AFolderThatVanishesRemovesItsClipsAndLeavesTheSavedList) {
  auto dataSource = makeDataSource();
  auto kept = std::make_shared<MediaFolder>();
  kept->setUniqueID("F1");
  kept->setPath("/media/one");
  auto added = std::make_shared<MediaFolder>();
  added->setUniqueID("F3");
  added->setPath("/media/three");
  dataSource->mediaFoldersDidChange({{kept, added}, "static-1", "Static One"});

  EXPECT_EQ(dataSource->removedFolders, std::vector<std::string>{"F2"});
  const Value entry = savedEntry("static-1");
  // Points into the entry above, which must stay alive while the array is read.
  const Array* saved = entry["mediaFolders"].array();
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ((*saved)[0]["mediaFolderUniqueID"], Value("F1"));
  EXPECT_EQ((*saved)[1]["mediaFolderUniqueID"], Value("F3"));

  dataSource->mediaFoldersDidChange({{kept}, "", ""});  // no node unique ID: ignored
  EXPECT_EQ(savedEntry("static-1")["mediaFolders"], entry["mediaFolders"]);
}

// --- Node list and discovery ---

TEST_F(DataSourceTest, ADiscoveredServiceIsResolvedOnceAndGivesOneConnectionPerIPv4Address) {
  auto dataSource = makeDataSource();
  dataSource->startBrowsingForNodes();
  // Starting to browse asks for one search, for the node service type, with no domain given.
  ASSERT_EQ(browser_->searches.size(), 1u);
  EXPECT_EQ(browser_->searches[0], (std::pair<std::string, std::string>{"_ruzizevuzazo._tcp.", ""}));

  const DiscoveredService service{"Studio Node", kNodeServiceType, "local.", 1};
  // Finding a service is not enough for a connection, as it has no address yet. It must first lead
  // to a resolve request, limited to 10 seconds.
  dataSource->serviceBrowserDidFindService(service, false);
  ASSERT_EQ(browser_->resolves.size(), 1u);
  EXPECT_EQ(browser_->resolves[0].second, std::chrono::seconds(10));

  // A port without a listener lets the new connection exist without a node ever answering and
  // changing its ID or name.
  const int port = closedLoopbackPort();
  // The same service resolves to a second address, of the other family. The list must still hold
  // one connection, so the IPv6 address is passed over.
  ServiceAddress ipv6;
  ipv6.family = ServiceAddress::Family::IPv6;
  ipv6.bytes[15] = 1;
  dataSource->serviceDidResolveAddress(
      {service, "studio.local.", static_cast<std::uint16_t>(port), {ServiceAddress::ipv4(127, 0, 0, 1), ipv6}});
  ASSERT_EQ(dataSource->nodes().size(), 1u);
  const auto& node = dataSource->nodes()[0];
  // Before a node has reported anything, the service name serves as its unique ID. This is what
  // lets a discovered connection be matched with one entered by hand.
  EXPECT_EQ(node->nodeUniqueID(), "Studio Node");
  EXPECT_TRUE(node->discoveredByNetServices());
  EXPECT_EQ(node->address(), "127.0.0.1");
  EXPECT_EQ(node->portNumber(), std::to_string(port));
  // The resolved service keeps the port as a number, while the connection above gives it as text.
  EXPECT_EQ(node->netService(), (ResolvedNetService{"Studio Node", "127.0.0.1", port}));
  EXPECT_EQ(dataSource->indexOfNodeForNetService(service), 0);

  dataSource->serviceBrowserDidFindService(service, false);
  EXPECT_EQ(browser_->resolves.size(), 1u) << "a service with a connection is not resolved again";
}

// Browsing that fails (no mDNS daemon yet, or it restarted) is started again
// on each reconnect tick until a tick passes without a new failure; the
// failure is logged once per outage.
TEST_F(DataSourceTest, FailedBrowsingIsRetriedOnTheReconnectTickAndLoggedOncePerOutage) {
  // Captures messages from before the data source exists, so no warning about browsing is missed.
  testing_support::CapturedDiagnostics diagnostics;
  auto dataSource = makeDataSource();
  dataSource->startBrowsingForNodes();
  const platform::Error noDaemon{"ServiceBrowser", 1, "The mDNS daemon is not running", {}};
  // find() gives 0 only when the message begins with the prefix, and the comparison then adds 1.
  // Messages that merely contain the text are not counted.
  const auto warnings = [&] {
    std::size_t count = 0;
    for (const std::string& message : diagnostics.messages()) count += message.find("Node discovery:") == 0;
    return count;
  };
  dataSource->serviceBrowserDidNotSearch(noDaemon);
  // The reconnect tick is called directly, so no clock is involved. Search 1 came from
  // startBrowsingForNodes; this tick makes search 2, and the failure and tick after it make search
  // 3.
  dataSource->tryToConnectRegisteredNodes();
  EXPECT_EQ(browser_->searches.size(), 2u);
  dataSource->serviceBrowserDidNotSearch(noDaemon);  // still down
  dataSource->tryToConnectRegisteredNodes();
  EXPECT_EQ(browser_->searches.size(), 3u);
  EXPECT_EQ(warnings(), 1u);

  // The first of these ticks sees no new failure, which ends the outage. The second shows that
  // later ticks leave a running search alone, so the count stays at 3.
  dataSource->tryToConnectRegisteredNodes();  // no failure since: browsing runs
  dataSource->tryToConnectRegisteredNodes();
  EXPECT_EQ(browser_->searches.size(), 3u);

  // A failure after the quiet ticks opens a new outage: browsing starts again as search 4, and the
  // failure is logged again.
  dataSource->serviceBrowserDidNotSearch(noDaemon);  // the daemon went away again
  dataSource->tryToConnectRegisteredNodes();
  EXPECT_EQ(browser_->searches.size(), 4u);
  EXPECT_GE(warnings(), 2u);
}

TEST_F(DataSourceTest, DuplicateNodeIDsKeepTheDiscoveredConnection) {
  const int port = closedLoopbackPort();
  // A second hand-entered ID decides which path a case takes. If it is set, two hand-entered nodes
  // are compared and no service appears; if empty, a service with serviceName is resolved instead.
  struct Case {
    const char* what;
    std::string handEnteredID;
    std::string secondHandEnteredID;
    std::string serviceName;
    std::vector<std::string> expectedAddresses;
  };
  const std::vector<Case> cases = {
      {"same ID as a discovered node", "node-1", "", "node-1", {"127.0.0.1"}},
      {"both IDs still empty", "", "", "", {"127.0.0.1"}},
      {"different IDs", "node-1", "", "node-2", {"10.9.9.1", "127.0.0.1"}},
      {"two hand-entered nodes with one ID", "node-1", "node-1", "", {"10.9.9.1", "10.9.9.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dataSource = makeDataSource();
    addNode(*dataSource, c.handEnteredID, "10.9.9.1", std::to_string(port))->setName("B");
    if (!c.secondHandEnteredID.empty()) {
      addNode(*dataSource, c.secondHandEnteredID, "10.9.9.2", std::to_string(port))->setName("C");
      // Runs one reconnect pass, so the two nodes sharing an ID go through it before the list is
      // checked.
      dataSource->tryToConnectRegisteredNodes();
    } else {
      const DiscoveredService service{c.serviceName, kNodeServiceType, "local.", 1};
      dataSource->serviceDidResolveAddress(
          {service, "host.local.", static_cast<std::uint16_t>(port), {ServiceAddress::ipv4(127, 0, 0, 1)}});
    }
    std::vector<std::string> addresses;
    for (const auto& node : dataSource->nodes()) addresses.push_back(node->address());
    // The case is about which connections remain, not their order, so the addresses are sorted
    // before the comparison.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, c.expectedAddresses);
  }
}

TEST_F(DataSourceTest, LookUpsByAddressUseTheConnectionAddress) {
  auto dataSource = makeDataSource();
  addNode(*dataSource, "node-a", "10.2.2.1", "7000");
  addNode(*dataSource, "node-b", "10.2.2.2", "7000");
  // Indexes follow the order of adding. Each kind of look-up has its own answer for a missing
  // node: -1 for an index, null for a connection, and an empty string for a name.
  EXPECT_EQ(dataSource->indexOfNodeForIPAddress("10.2.2.2"), 1);
  EXPECT_TRUE(dataSource->nodeArrayContainsIPAddress("10.2.2.1"));
  EXPECT_EQ(dataSource->indexOfNodeForIPAddress("10.2.2.3"), -1);
  EXPECT_EQ(dataSource->indexOfNodeWithNodeUniqueID("node-b"), 1);
  EXPECT_EQ(dataSource->nodeConnectionWithNodeUniqueID("node-c"), nullptr);
  EXPECT_EQ(dataSource->nodeNameForNodeWithUniqueID("node-a"), "node-a name");
  EXPECT_EQ(dataSource->nodeNameForNodeWithUniqueID("node-c"), "");
}

// --- Node actions ---

TEST_F(DataSourceTest, NodeActionsQueueTheirCommandsOnTheNamedNodeOnly) {
  using Action = std::function<void(DataSource&, const NodeConnectionPtr&)>;
  // The status chooses the command in several cases below. With a schedule ID in it, play sends
  // pbplay instead of pbstartscheduler, and stop-and-clear sends three commands instead of one.
  const Dictionary scheduled{{"status", Value("PLAYING")}, {"scheduleUniqueID", Value("S1")}};
  const Dictionary notInitialized{{"status", Value("NOT_INITIALIZED")}};
  struct Case {
    Action action;
    Dictionary status;
    std::vector<std::string> expected;
  };
  // Some arguments change the text. Cueing without a clip gives pbcue, a clip at 0 gives
  // "pbcueitem clip-1", and at 12 the position is appended. Times are written with six decimals,
  // so 4 becomes 4.000000. A node that is not initialized gets just pbinitialize; the play command
  // waits for the reply.
  const std::vector<Case> cases = {
      {[](DataSource& d, auto&) { d.nodeLock("node-a"); }, {}, {"lock"}},
      {[](DataSource& d, auto&) { d.nodeUnlock("node-a", "secret word"); }, {}, {"unlock secret word"}},
      {[](DataSource& d, auto&) { d.nodeControlSetSlaveMode(true, "node-a"); }, {}, {"setslavemode 1"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackPause("node-a"); }, {}, {"pbpause"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackPlay("node-a"); }, {}, {"pbstartscheduler"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackPlay("node-a"); }, scheduled, {"pbplay"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackCue("node-a", "", 0); }, {}, {"pbcue"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackCue("node-a", "clip-1", 0); }, {}, {"pbcueitem clip-1"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackCue("node-a", "clip-1", 12); }, {}, {"pbcueitem clip-1 12"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaylistSetChainMode("node-a", false); }, {}, {"plsetchainmode 0"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaylistRemoveItemAtIndex(3, "node-a"); }, {}, {"plremoveitematindex 3"}},
      {[](DataSource& d, auto&) { d.nodeControlStopAndClearSchedule("node-a"); }, {}, {"pbstop"}},
      {[](DataSource& d, auto&) { d.nodeControlStopAndClearSchedule("node-a"); },
       scheduled,
       {"pbstopscheduler", "pbstop", "plclearschedule"}},
      {[](DataSource& d, auto& a) { d.nodeControlPlaybackScrubToTime(2.5, a); }, {}, {"pbscrubtotime 2.500000"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackPlayUniqueIDToStart("node-a", "clip-2", 4); },
       {},
       {"pbplayitem clip-2 4.000000"}},
      {[](DataSource& d, auto&) { d.nodeControlPlaybackPlayUniqueIDToStart("node-a", "clip-2", 4); },
       notInitialized,
       {"pbinitialize"}},
      {[](DataSource& d, auto&) {
         // Neither an unknown nor an empty ID may fall back to some other node, so nothing is
         // queued on either connection.
         d.nodeLock("node-unknown");
         d.nodeControlPlaybackStop("");
       },
       {},
       {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Each case starts with a fresh data source, so no command is left over from the one before.
    // Both nodes use the default address and port, so the ID alone tells them apart.
    auto dataSource = makeDataSource();
    auto a = addNode(*dataSource, "node-a");
    auto b = addNode(*dataSource, "node-b");
    // Must be set before the action, which reads the status at the moment it chooses its commands.
    a->setCurrentStatus(cases[i].status);
    cases[i].action(*dataSource, a);
    EXPECT_EQ(commandTexts(a), cases[i].expected);
    EXPECT_TRUE(commandTexts(b).empty());
  }
}

TEST_F(DataSourceTest, RepliesContinueTheirSequenceOnTheSameNode) {
  auto dataSource = makeDataSource();
  auto a = addNode(*dataSource, "node-a");
  a->setCurrentStatus({{"status", Value("NOT_INITIALIZED")}});
  // Two sequences are started on one node. Since the node is not initialized, the first queues
  // only pbinitialize; the second queues pbstopscheduler.
  dataSource->nodeControlPlaybackPlayUniqueIDToStart("node-a", "clip-2", 4);
  dataSource->nodeControlPlaybackStopScheduler("node-a");
  // A copy of the list, because the reply handlers add commands to the same connection while the
  // loop below runs.
  auto queued = a->controlCommands();
  ASSERT_EQ(queued.size(), 2u);
  for (const auto& command : queued) {
    // The response is set first because the handler reads it to decide whether the sequence goes
    // on.
    command->setResponse("OK");
    command->replyHandler()(command);
  }
  // The follow-ups come in the order of the replies: the play command after pbinitialize, then
  // pbstop after pbstopscheduler. The answered commands are still listed, as no link is open to
  // take them off.
  EXPECT_EQ(commandTexts(a), (std::vector<std::string>{"pbinitialize", "pbstopscheduler", "pbplayitem clip-2 4.000000",
                                                       "pbstop"}));

  // An initialisation the node refused ends the start and frees the node.
  a->setIsModifyingPlaylist(true);
  auto refused = ControlCommand::make("pbinitialize", "receivedReplyToPlaybackInitialize:");
  refused->setNodeConnection(a);
  refused->setResponse("ERROR");
  dataSource->receivedReplyToPlaybackInitialize(refused);
  EXPECT_FALSE(a->isModifyingPlaylist());
  // Still the four commands from before: after a refusal no play command is queued.
  EXPECT_EQ(a->controlCommands().size(), 4u);
}

TEST_F(DataSourceTest, StatusQueriesAnswerForTheNamedNodeWithACopy) {
  auto dataSource = makeDataSource();
  auto a = addNode(*dataSource, "node-a");
  addNode(*dataSource, "node-b");
  a->setCurrentStatus({{"status", Value("PAUSED")}, {"isAuthenticated", Value(true)}, {"slaveMode", Value(true)}});

  // Three answers are possible: the status of the node, an empty dictionary for a known node that
  // has reported nothing, and no value for an unknown one.
  auto status = dataSource->nodeControlStatus("node-a");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["status"], Value("PAUSED"));
  (*status)["status"] = Value("PLAYING");
  EXPECT_EQ(Value(a->currentStatus())["status"], Value("PAUSED")) << "the caller got a copy";
  EXPECT_EQ(dataSource->nodeControlStatus("node-b"), Dictionary{});
  EXPECT_FALSE(dataSource->nodeControlStatus("node-unknown"));
  // Both answers come from the status dictionary. For node-b the key is missing, and that must
  // read as locked.
  EXPECT_TRUE(dataSource->isNodeUnlocked("node-a"));
  EXPECT_TRUE(dataSource->isNodeInSlaveMode("node-a"));
  EXPECT_FALSE(dataSource->isNodeUnlocked("node-b"));
  EXPECT_FALSE(dataSource->isNodeUnlocked("node-unknown"));
}

TEST_F(DataSourceTest, AThumbnailIsRequestedOnceAndThenServedFromTheCache) {
  auto dataSource = makeDataSource();
  auto a = addNode(*dataSource, "node-a");
  std::vector<platform::Notification> thumbnails;
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      "newThumbnailIsAvailable", nullptr, [&](const platform::Notification& n) { thumbnails.push_back(n); });

  // The second identical request comes while the first has no reply, and must not queue another
  // command.
  dataSource->requestThumbnailForMediaItemWithUniqueID("item-1", "folder-1", "node-a", 2.5);
  dataSource->requestThumbnailForMediaItemWithUniqueID("item-1", "folder-1", "node-a", 2.5);
  const auto queued = a->controlCommands();
  ASSERT_EQ(queued.size(), 1u) << "a pending request is not sent twice";
  EXPECT_EQ(queued[0]->command(), "fmmediaitemthumbnail folder-1 item-1 2.500000");
  EXPECT_TRUE(queued[0]->requiresXMLResponse());
  EXPECT_EQ(queued[0]->responseSelector(), kReceivedReplyToRequestThumbnailSelector);

  // One pixel of four bytes is enough, as the test compares the image pointer and not its
  // contents.
  const auto image = std::make_shared<const RGBAImage>(RGBAImage{1, 1, {1, 2, 3, 4}});
  // The image must be in place before the handler runs, since the handler moves it into the node's
  // cache and announces it.
  queued[0]->setResponseImage(image);
  queued[0]->replyHandler()(queued[0]);
  // Pending requests are looked up by their full command text, so the same item at another
  // position is a separate request.
  EXPECT_FALSE(dataSource->isThumbnailRequestPending(queued[0]->command()));
  EXPECT_EQ(a->thumbnailForMediaItemWithUniqueID("item-1", "folder-1", 2.5), image);
  ASSERT_EQ(thumbnails.size(), 1u);
  // The position is passed as text with six decimals, as in the command, so an observer has to
  // compare it as text.
  EXPECT_EQ(thumbnails[0].userInfo, (Dictionary{{"mediaFolderUniqueID", Value("folder-1")},
                                                {"mediaItemUniqueID", Value("item-1")},
                                                {"position", Value("2.500000")}}));

  // With the image cached, the request is answered by a second notification before the call
  // returns. The command count stays at 1, which is the first request.
  dataSource->requestThumbnailForMediaItemWithUniqueID("item-1", "folder-1", "node-a", 2.5);
  EXPECT_EQ(a->controlCommands().size(), 1u) << "answered from the cache";
  EXPECT_EQ(thumbnails.size(), 2u);
}

// --- With a node on 127.0.0.1 ---

class StandInNodeTest : public DataSourceTest {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so the tests may use
  // program_ without checking it.
  void SetUp() override {
    DataSourceTest::SetUp();
    program_ = testing_support::standInNodeProgram();
    if (!program_) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    std::filesystem::create_directories(folder_ / "media");
  }

  // Called without a port, the node's actual port must be read from node_.port afterwards. Passing
  // an earlier port brings a node back at an address the data source already knows.
  bool startNode(int port = 0) {
    std::string error;
    auto node = testing_support::startStandInNode(*program_, folder_ / "media", "Test Node", "test-node-uid", port, {},
                                                  {}, &error);
    // The failure is recorded here with its reason, so callers only need to stop on false.
    if (!node) {
      ADD_FAILURE() << error;
      return false;
    }
    node_ = std::move(*node);
    return true;
  }

  std::optional<std::filesystem::path> program_;
  // Destroyed before the base fixture's members, so the node is gone before the folder with its
  // media directory.
  testing_support::StandInNode node_;
};

TEST_F(StandInNodeTest, AStaticNodeConnectsAtTheTimerTickAndReportsOnTheMainThread) {
  ASSERT_TRUE(startNode());
  auto dataSource = makeDataSource();
  std::vector<bool> nodeListOnMainThread;
  std::vector<platform::Notification> statusChanges;
  // Registered before the node is added, so the earliest node list changes are heard as well.
  auto nodeListObserver = platform::NotificationCenter::defaultCenter().addObserver(
      "nodeListDidChange", nullptr,
      [&](const platform::Notification&) { nodeListOnMainThread.push_back(platform::isMainThread()); });
  dataSource->createStaticNodeInPreferenceWithStaticNodeInfo(staticNode("127.0.0.1", std::to_string(node_.port)));
  dataSource->startTimerConnection();
  const auto node = dataSource->nodes().at(0);
  // Bound to this node as sender, because connections of other tests may still be reporting.
  auto statusObserver = platform::NotificationCenter::defaultCenter().addObserver(
      "playbackStatusDidChange", node.get(), [&](const platform::Notification& n) {
        EXPECT_TRUE(platform::isMainThread());
        statusChanges.push_back(n);
      });
  // Stops one millisecond short of the reconnect interval. Starting the timer must not open the
  // link by itself, and neither may a tick that comes too early.
  clock_.advance(DataSource::kReconnectInterval - 1ms);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_FALSE(node->telnetController().isTryingToConnect() || node->isConnected()) << "opened before the tick";

  clock_.advance(1ms);
  // The static entry held just an address and a port, so the name "Test Node" can only have come
  // from the node and proves that it was queried.
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return node->isConnected() && node->name() == "Test Node" && !nodeListOnMainThread.empty(); },
      "the node to connect"));
  EXPECT_EQ(node->nodeUniqueID(), "test-node-uid");
  for (bool onMain : nodeListOnMainThread) EXPECT_TRUE(onMain);

  // The entry is written through the main loop once the node's ID is known, so it can appear later
  // than the connection and needs its own wait.
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return defaults_.arrayForKey(kDiscoveredNodesKey).value_or(Array{}).size() == 1; }, "the saved node"));
  const Value saved = defaults_.arrayForKey(kDiscoveredNodesKey)->front();
  // Compares the whole entry, so an extra key fails as well as a missing one. The node has no
  // folders and gives an empty array.
  EXPECT_EQ(saved, Value(Dictionary{{"discoveredByNetServices", Value(false)},
                                    {"ipAdress", Value("127.0.0.1")},
                                    {"mediaFolders", Value(Array{})},
                                    {"nodeName", Value("Test Node")},
                                    {"nodeUniqueID", Value("test-node-uid")},
                                    {"portNumber", Value(std::to_string(node_.port))}}));

  // Polling follows the manual clock, so running the loop alone would not be enough for a status
  // report; the clock has to be moved tick by tick.
  ASSERT_TRUE(advanceUntil([&] { return !statusChanges.empty(); }));
  const auto* object = std::any_cast<NodeConnectionPtr>(&statusChanges.front().object);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(*object, node);
  EXPECT_EQ(Value(statusChanges.front().userInfo)["status"], Value("NOT_INITIALIZED"))
      << Value(statusChanges.front().userInfo).describe();
  // The connection stores the status just after reporting its changes.
  EXPECT_TRUE(testing_support::waitForCondition([&] {
    return Value(dataSource->nodeControlStatus("test-node-uid").value_or(Dictionary{}))["status"] ==
           Value("NOT_INITIALIZED");
  }));
}

// While it lives, counts the node link's threads (their names end so) from
// their start to the end of their body, and makes every link thread linger a
// moment at its end, as on a loaded machine: a thread nobody waits for is then
// still counted. The threads count themselves: in /proc/self/task a joined
// thread stays listed a moment while the kernel finishes it, and a thread one
// of them starts (the status poller) bears its name until it names itself.
class LinkThreadWatch {
 public:
  static constexpr std::chrono::milliseconds kLinger{300};
  LinkThreadWatch() {
    {
      // The set is shared by all watches and may hold IDs from an earlier one. It is emptied
      // before the hooks are installed, so no new thread is lost.
      std::lock_guard lock(mutex_);
      running_.clear();
    }
    platform::setThreadHooks({&started, &ending});
  }
  ~LinkThreadWatch() { platform::setThreadHooks({}); }
  // The hooks are global and the destructor removes them, so a second object would end the
  // counting of the first.
  LinkThreadWatch(const LinkThreadWatch&) = delete;
  LinkThreadWatch& operator=(const LinkThreadWatch&) = delete;

  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
  }

 private:
  static std::string currentName() {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
  }
  static void started() {
    const std::string name = currentName();
    // The name is checked at the start of the thread; threads of other parts of the program are
    // not counted.
    if (!name.ends_with(".nodeLink") && !name.ends_with(".nodePolling")) return;
    std::lock_guard lock(mutex_);
    running_.insert(std::this_thread::get_id());
  }
  static void ending() {
    // Sleeps before taking the lock, so the thread stays counted during the wait and blocks
    // neither running() nor other threads.
    if (currentName().ends_with(".nodeLink")) std::this_thread::sleep_for(kLinger);
    std::lock_guard lock(mutex_);
    // Called for uncounted threads too; erasing an ID that is not in the set does nothing.
    running_.erase(std::this_thread::get_id());
  }

  // Static: the hooks are plain functions.
  static inline std::mutex mutex_;
  static inline std::set<std::thread::id> running_;  // guarded by mutex_
};

// A connection can outlive the data source: a node notification still waiting
// on the main queue holds it, and nobody drains that queue after the end of
// the application. The data source's end leaves it no thread all the same.
TEST_F(StandInNodeTest, ItsEndLeavesNoThreadToAConnectionThatOutlivesIt) {
  ASSERT_TRUE(startNode());
  // Installed before the data source exists, so the start of each link thread is seen, and removed
  // only after the data source is gone.
  LinkThreadWatch linkThreads;
  auto dataSource = makeDataSource();
  dataSource->createStaticNodeInPreferenceWithStaticNodeInfo(staticNode("127.0.0.1", std::to_string(node_.port)));
  dataSource->startTimerConnection();
  // A second owner of the connection, in the role of the waiting notification. It keeps the
  // connection alive past the reset below.
  const NodeConnectionPtr node = dataSource->nodes().at(0);
  clock_.advance(DataSource::kReconnectInterval);
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return node->isRunning() && defaults_.arrayForKey(kDiscoveredNodesKey).value_or(Array{}).size() == 1; },
      "the node to be polled and saved"));
  // Both kinds of thread must be running, the link's and the poller's, or the final count of 0
  // would prove nothing.
  EXPECT_GE(linkThreads.running(), 2u);

  // Has to wait for the threads, not merely tell them to stop. A link thread lingers 300
  // milliseconds before it is uncounted, so returning early would leave it in the count checked
  // below.
  dataSource.reset();
  EXPECT_FALSE(node->isRunning());
  EXPECT_FALSE(node->telnetController().communicationsThreadIsRunning());
  EXPECT_EQ(linkThreads.running(), 0u) << "threads of a connection whose owner is gone";
}

// The first connection is no reconnection: only a dropped link is said to be
// tried again.
TEST_F(StandInNodeTest, ADroppedLinkIsReopenedAtTheNextTimerTick) {
  ASSERT_TRUE(startNode());
  // Copied because starting the node again replaces node_, and the new process must listen where
  // the saved entry points.
  const int port = node_.port;
  auto dataSource = makeDataSource();
  dataSource->createStaticNodeInPreferenceWithStaticNodeInfo(staticNode("127.0.0.1", std::to_string(port)));
  testing_support::CapturedDiagnostics diagnostics;
  const std::string attempt = "Trying to reconnect to Node at address: 127.0.0.1";
  dataSource->startTimerConnection();
  const auto node = dataSource->nodes().at(0);
  clock_.advance(DataSource::kReconnectInterval);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return node->isConnected() && node->name() == "Test Node"; },
                                                "the first connection"));
  EXPECT_EQ(diagnostics.count(attempt), 0u);

  node_.process->stop();
  // Waits for both conditions, since a link that is still trying to connect is not yet dropped.
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return !node->isConnected() && !node->telnetController().isTryingToConnect(); }, "the link to drop"));
  // The node is back before the next tick, so it is the timer and not the absence of the node that
  // holds the connection back.
  ASSERT_TRUE(startNode(port));

  // The clock has not moved since the tick that made the first connection, so the next one is a
  // full interval away. This stops 100 milliseconds before it, and no attempt may have been
  // logged.
  clock_.advance(DataSource::kReconnectInterval - 100ms);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(diagnostics.count(attempt), 0u);
  EXPECT_FALSE(node->isConnected());

  clock_.advance(100ms);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(diagnostics.count(attempt), 1u);
  // The link of the dropped connection may still be winding down at this
  // tick; then the node is tried again at the next one.
  for (int tick = 0; tick < 3 && !node->isConnected(); ++tick) {
    // Each round gives the link up to three seconds of real time. Leaving the loop on success
    // avoids a further tick on a connected node.
    if (platform::RunLoop::main().runUntil([&] { return node->isConnected(); }, 3000ms)) break;
    clock_.advance(DataSource::kReconnectInterval);
  }
  EXPECT_TRUE(node->isConnected());
  // The dropped connection was used again; reconnecting must not add a second one for the same
  // node.
  EXPECT_EQ(dataSource->nodes().size(), 1u);
}

}  // namespace
}  // namespace nodes
