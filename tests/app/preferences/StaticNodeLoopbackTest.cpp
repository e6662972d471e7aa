// A node added by address in the preferences is stored, connected and
// offered to the playlist windows, and a node list given for one run stays
// out of what is saved: against stand-in nodes on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/playlist/DataSourcePlaylistNodeControl.h"
#include "app/preferences/DataSourcePreferencesNodeSource.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/NodeConnection.h"
#include "platform/dispatch/Clock.h"
#include "tests/app/preferences/PreferencesFixture.h"
#include "tests/nodes/NodeStandinProcess.h"
#include "tests/common/RunLoopWait.h"

namespace app::preferences {
namespace {

TEST_F(PreferencesFixture, NodeAddedByAddressConnectsAndReachesThePlaylistPopUps) {
  testing_support::NodeStandinProcess node;
  const std::string failure = node.start({"--media", home.path().string(), "--name", "Loopback Node"});
  if (!testing_support::NodeStandinProcess::findBinary()) GTEST_SKIP() << failure;
  ASSERT_TRUE(failure.empty()) << failure;

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  // The override is in place before the data source is made, because the checks further down look
  // for the saved node in this same defaults object.
  platform::ScopedStandardUserDefaultsOverride defaultsOverride(defaults);
  std::shared_ptr<nodes::DataSource> source = nodes::DataSource::create();
  DataSourcePreferencesNodeSource nodeList(source);
  controller = std::make_unique<PreferencesWindowController>(PreferencesWindowController::Services{
      defaults, center, nodeList, [] { return std::vector<std::string>{}; }, smallMetadataTables()});
  controller->windowDidLoad();
  controller->changePanes(kStaticIPPaneTag);

  controller->segmentClicked(kStaticIPSegmentedControlOutlet, kAddSegment);
  controller->fieldTextChanged(kStaticIPTextFieldOutlet, "127.0.0.1");
  // 70000 is above 65535, the highest TCP port, so the sheet refuses to end and no connection may
  // appear in the source.
  controller->fieldTextChanged(kPortNumberTextFieldOutlet, "70000");
  EXPECT_FALSE(controller->sheetDidEnd(kStaticIPPanelOutlet, kSheetOK));
  EXPECT_TRUE(source->nodes().empty()) << "a refused port connects nothing";
  // Only the port is entered again: the address typed before the refusal has to be kept, or the
  // second attempt could not succeed.
  controller->fieldTextChanged(kPortNumberTextFieldOutlet, std::to_string(node.port()));
  ASSERT_TRUE(controller->sheetDidEnd(kStaticIPPanelOutlet, kSheetOK));
  ASSERT_EQ(source->nodes().size(), 1u);
  // Stops the connection on every way out, including an ASSERT that returns early. It is declared
  // after the source, so it is destroyed before the local source pointer is released.
  struct StopOnExit {
    nodes::NodeConnectionPtr connection;
    ~StopOnExit() { connection->stopConnection(); }
  } stopOnExit{source->nodes().front()};

  DataSourcePlaylistNodeControl playlistNodes(source);
  const auto listed = [&] {
    const auto list = playlistNodes.nodeList();
    return std::any_of(list.begin(), list.end(), [](const PlaylistNodeIdentity& identity) {
      return identity.name == "Loopback Node" && identity.connected;
    });
  };
  ASSERT_TRUE(testing_support::runMainLoopUntil(listed, "the node to answer"));
  // The data source saves the node once it has told its unique ID.
  const auto savedNodes = [&] { return defaults.arrayForKey(nodes::kDiscoveredNodesKey).value_or(platform::Array{}); };
  // Being listed and being saved are separate events, so this is a wait of its own. It also makes
  // sure that one entry exists before saved[0] is read below.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return savedNodes().size() == 1; }, "the node to be saved"));
  const platform::Array saved = savedNodes();
  EXPECT_EQ(saved[0]["ipAdress"], platform::Value("127.0.0.1"));
  // The port is kept as text, so the number is turned into a string before the comparison.
  EXPECT_EQ(saved[0]["portNumber"], platform::Value(std::to_string(node.port())));

  // Posted by hand on the center that the controller was given, after the node has answered, so
  // the titles are read with its name known.
  center.post(nodes::kNodeListDidChangeNotification);
  const std::vector<std::string> offered = titles(kDefaultNodeAPopUpButtonOutlet);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Loopback Node"), offered.end());
}

// The sample session hands the application its node with "-discoveredNodes"
// beside the nodes the operator saved; once that node answered, the
// application used to save its entry, so a plain start listed it for good.
TEST_F(PreferencesFixture, NodeListGivenForOneRunKeepsItsOwnNodeOutOfTheSavedOne) {
  testing_support::NodeStandinProcess runNode;
  // The fixed unique ID lets the list given for the run name this node before it has answered.
  const std::string failure = runNode.start({"--media", home.path().string(), "--name", "Run Node", "--uid", "RUN-1"});
  if (!testing_support::NodeStandinProcess::findBinary()) GTEST_SKIP() << failure;
  ASSERT_TRUE(failure.empty()) << failure;
  testing_support::NodeStandinProcess addedNode;
  const std::string addedFailure = addedNode.start({"--media", home.path().string(), "--name", "Added Node"});
  ASSERT_TRUE(addedFailure.empty()) << addedFailure;

  // Builds one node as property list text for the command line, with the same four keys as the
  // saved dictionary below and the port as a string.
  const auto entry = [](const std::string& uniqueID, const std::string& port) {
    return "<dict><key>nodeUniqueID</key><string>" + uniqueID + "</string><key>ipAdress</key><string>127.0.0.1</string>"
           "<key>portNumber</key><string>" + port + "</string><key>discoveredByNetServices</key><false/></dict>";
  };
  // A node the operator saved earlier: it never answers (port 9 is discard's).
  const platform::Value savedEarlier(platform::Dictionary{{"nodeUniqueID", platform::Value("SAVED-1")},
                                                          {"ipAdress", platform::Value("127.0.0.1")},
                                                          {"portNumber", platform::Value("9")},
                                                          {"discoveredByNetServices", platform::Value(false)}});
  // The saved list holds SAVED-1 alone, while the run's list holds SAVED-1 and RUN-1. Only RUN-1
  // is therefore the run's own, and SAVED-1 has to survive although the argument names it too.
  defaults.setObject(platform::Value(platform::Array{savedEarlier}), nodes::kDiscoveredNodesKey);
  platform::UserDefaults runDefaults(home / "defaults.plist",
                                     {"VantelioZira", "-discoveredNodes",
                                      "<array>" + entry("SAVED-1", "9") + entry("RUN-1", std::to_string(runNode.port())) +
                                          "</array>"});
  registerApplicationDefaults(runDefaults);

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  platform::ScopedStandardUserDefaultsOverride defaultsOverride(runDefaults);
  std::shared_ptr<nodes::DataSource> source = nodes::DataSource::create();
  // Quitting: the window goes, then the data source, which ends its links.
  const auto quit = [&] {
    controller.reset();
    source.reset();
  };
  // Covers an ASSERT that returns early. On the normal path quit() has already run by then, and
  // resetting the two empty pointers again does nothing.
  struct QuitOnExit {
    std::function<void()> quit;
    ~QuitOnExit() { quit(); }
  } quitOnExit{quit};
  // Both calls come before the window loads, so the two entries of the run's list are there when
  // the rows are counted.
  source->connectStaticNodeFromPref();
  source->tryToConnectRegisteredNodes();
  DataSourcePreferencesNodeSource nodeList(source);
  controller = std::make_unique<PreferencesWindowController>(PreferencesWindowController::Services{
      runDefaults, center, nodeList, [] { return std::vector<std::string>{}; }, smallMetadataTables()});
  controller->windowDidLoad();
  controller->changePanes(kStaticIPPaneTag);
  ASSERT_EQ(controller->numberOfRows(kStaticIPTableViewOutlet), 2u) << "the run's list is what the operator sees";

  controller->segmentClicked(kStaticIPSegmentedControlOutlet, kAddSegment);
  controller->fieldTextChanged(kStaticIPTextFieldOutlet, "127.0.0.1");
  controller->fieldTextChanged(kPortNumberTextFieldOutlet, std::to_string(addedNode.port()));
  ASSERT_TRUE(controller->sheetDidEnd(kStaticIPPanelOutlet, kSheetOK));
  // Clicking to the opposite of the current value guarantees a change whatever the default is. The
  // last check uses it to show that an ordinary setting made during such a run is still saved.
  controller->boxClicked(kAutoCueCheckButtonOutlet, !runDefaults.boolForKey(kAutoCueKey));
  const bool autoCue = runDefaults.boolForKey(kAutoCueKey);

  // Both nodes answered and were saved: the run's node in the run's list only.
  const auto runEntry = [&](const std::string& name) {
    // The entries given on the command line carry no nodeName, so a match by name can only come
    // from an entry written after the node answered.
    for (const platform::Value& node : runDefaults.arrayForKey(nodes::kDiscoveredNodesKey).value_or(platform::Array{})) {
      if (node["nodeName"] == platform::Value(name)) return node;
    }
    return platform::Value();
  };
  // The run's node has an entry from the start, so mediaFolders, which the argument lacks, shows
  // that it was saved again. The added node had no entry, so its mere presence is enough.
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return runEntry("Run Node").contains("mediaFolders") && !runEntry("Added Node").isNone(); },
      "both nodes to answer and be saved"));
  EXPECT_EQ(runEntry("Run Node")["nodeUniqueID"], platform::Value("RUN-1"));

  // Quit, and start again without the argument.
  quit();
  std::vector<std::string> saved;
  // A fresh defaults object without arguments sees only what reached the file. value_or returns an
  // array by value, which the loop keeps alive after the temporary defaults object is gone.
  for (const platform::Value& node : platform::UserDefaults(home / "defaults.plist")
                                         .arrayForKey(nodes::kDiscoveredNodesKey)
                                         .value_or(platform::Array{})) {
    // An entry without a text port becomes "?" and so upsets the comparison instead of dropping
    // out of it.
    saved.push_back(node["portNumber"].stringOr("?"));
  }
  // The order counts as well: the node saved earlier stays first and the added one follows. The
  // port of the run's node must not appear.
  EXPECT_EQ(saved, (std::vector<std::string>{"9", std::to_string(addedNode.port())}));
  EXPECT_EQ(platform::UserDefaults(home / "defaults.plist").boolForKey(kAutoCueKey), autoCue);
}

}  // namespace
}  // namespace app::preferences
