/*
 * Checks how a playlist document gets its one or two nodes and how those nodes are unlocked.
 * Populating turns a node list into two menus, fills in the document's choice where it needs a
 * default, and must come before a choice, since choices are made by menu index. Choosing a node
 * writes its ID and name to the document and changes which entries the other menu enables. An
 * unlock sends one command per node, then waits for each answer or the time limit before it
 * reports an outcome and stores accepted passwords in the keychain.
 */
#include "app/playlist/PlaylistNodeSelection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/alerts/AlertPresenter.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "nodes/link/NodePasswordKeychain.h"
#include "platform/files/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/Keychain.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/app/playlist/FakePlaylistNodeControl.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using app::NodeMenuSource;
using app::NodeUnlockOutcome;

// Holds one selection with its fake nodes, a keychain file in a temporary directory and a manual
// clock, so that no test waits in real time or shares stored passwords with another.
class PlaylistNodeSelectionTest : public ::testing::Test {
 protected:
  // The document starts as one that already has its values, so a test sees a default node chosen
  // only after it turns this flag back on.
  PlaylistNodeSelectionTest() {
    document_->setNeedDefaultValues(false);
    nodes_.connections = {"A", "B", "C"};
  }
  // The three entries differ on purpose: A is named and connected, B has no name and must be shown
  // by address and port, and C is named but its link is down.
  std::vector<NodeMenuSource> nodeList() const {
    return {{"A", "Alpha", "10.0.0.1", 7000, true}, {"B", "", "10.0.0.2", 7001, true},
            {"C", "Gamma", "10.0.0.3", 7002, false}};
  }
  // A separator becomes "-" in the result, so the positions match the indexes that the choose
  // methods take.
  std::vector<std::string> titles(const std::vector<app::NodeMenuItem>& menu) const {
    std::vector<std::string> result;
    for (const auto& item : menu) result.push_back(item.separator ? "-" : item.title);
    return result;
  }
  // Hands the text to the fake as a node's answer, then runs the main loop's ready tasks, so
  // whatever the answer queued there has happened when this returns.
  void reply(const std::string& text) {
    nodes_.answer(text);
    platform::RunLoop::main().drainReadyTasks();
  }
  // Reads the keychain under the service name built from the node ID, the same name under which an
  // accepted password must have been saved.
  std::optional<std::string> stored(const std::string& node) {
    return nodes::KeychainPasswordForService(nodes::nodePasswordServiceName(node), keychain_);
  }

  platform::ManualClock clock_;
  // Declared after the clock it installs, so it is destroyed first and the override never outlives
  // that clock.
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory directory_;
  platform::Keychain keychain_{directory_ / "keychain"};
  platform::UserDefaults defaults_{std::filesystem::path()};
  app_testing::FakePlaylistNodeControl nodes_;
  std::shared_ptr<nodes::VideoPlaylistDocument> document_ = std::make_shared<nodes::VideoPlaylistDocument>();
  // Declared last because it is constructed from the document, nodes, keychain and defaults above;
  // members are initialised in declaration order.
  app::PlaylistNodeSelection selection_{document_, nodes_, keychain_, defaults_};
};

TEST_F(PlaylistNodeSelectionTest, NoNodeKnownLeavesOnlyNoneAndNothingSelectedInA) {
  const auto& menus = selection_.populate({});
  EXPECT_EQ(titles(menus.a), std::vector<std::string>{"<none>"});
  EXPECT_EQ(titles(menus.b), std::vector<std::string>{"<none>"});
  EXPECT_FALSE(menus.selectedA.has_value());
  // Node B is optional, so its first entry counts as a real selection, whereas node A without a
  // node has no selection at all.
  EXPECT_EQ(menus.selectedB, 0u);
  EXPECT_FALSE(document_->nodeAUniqueID().has_value());
}

TEST_F(PlaylistNodeSelectionTest, MenusListNodesWithAddressForUnnamedAndKeepDocumentChoices) {
  document_->setNodeAUniqueID("C");
  nodes_.unlocked = {"A"};
  nodes_.inSlaveMode = {"C"};
  const auto& menus = selection_.populate(nodeList());
  EXPECT_EQ(titles(menus.a), (std::vector<std::string>{"<none>", "-", "Alpha", "10.0.0.2:7001", "Gamma"}));
  EXPECT_EQ(menus.selectedA, 4u);
  EXPECT_EQ(document_->nodeAName(), "Gamma");
  EXPECT_EQ(menus.selectedB, 0u);
  // Node link down: disabled; images follow lock and redundant mode (A only).
  EXPECT_FALSE(menus.a[4].enabled);
  EXPECT_TRUE(menus.a[2].enabled);
  EXPECT_FALSE(menus.a[0].enabled);
  EXPECT_TRUE(menus.b[0].enabled);
  EXPECT_EQ(menus.a[2].image, "blank");
  EXPECT_EQ(menus.a[3].image, "NSLockLockedTemplate");
  // C is both locked and in redundant mode. Menu A shows the redundant mode in preference to the
  // lock, while menu B shows just the lock.
  EXPECT_EQ(menus.a[4].image, "SlaveTemplate");
  EXPECT_EQ(menus.b[4].image, "NSLockLockedTemplate");
}

TEST_F(PlaylistNodeSelectionTest, NewDocumentFallsOnLastNodeAndChoosesIt) {
  document_->setNeedDefaultValues(true);
  const auto& menus = selection_.populate(nodeList());
  // With no default node in the preferences the last entry wins, here C at index 4, even though
  // its link is down.
  EXPECT_EQ(menus.selectedA, 4u);
  EXPECT_EQ(document_->nodeAUniqueID(), "C");
}

// A node never reached has no ID yet: it is listed by address and port,
// disabled, with why; a new document must not keep an empty ID that no later
// node list can match.
TEST_F(PlaylistNodeSelectionTest, NodeNeverReachedIsListedDisabledWithWhyAndNeverChosen) {
  document_->setNeedDefaultValues(true);
  // Chosen as the default node in the preferences while it had no ID.
  defaults_.setObject(platform::Value(std::string()), nodes::kDefaultNodeAUniqueIDKey);
  const nodes::LinkStatus refused{nodes::LinkState::Closed, "127.0.0.1:5999",
                                  "did not open: connect: Connection refused", false};
  // The entry's empty ID equals the one stored in the preferences, yet that match must not make it
  // the default.
  const auto& early = selection_.populate({{"", "", "127.0.0.1", 5999, false, refused}});
  EXPECT_EQ(titles(early.a), (std::vector<std::string>{"<none>", "-", "127.0.0.1:5999"}));
  EXPECT_FALSE(early.a[2].enabled);
  EXPECT_FALSE(early.b[2].enabled);
  EXPECT_EQ(early.a[2].linkState, "not reachable");
  EXPECT_EQ(early.a[2].linkDetail, "127.0.0.1:5999: did not open: connect: Connection refused");
  EXPECT_FALSE(early.selectedA.has_value());
  // A disabled entry is refused by the choose methods too, not just greyed out in the menu, and
  // the document's ID stays unset.
  EXPECT_FALSE(selection_.chooseNodeA(2).ok());
  EXPECT_FALSE(selection_.chooseNodeB(2).ok());
  EXPECT_EQ(document_->nodeAUniqueID(), std::nullopt);
  // Since nothing was chosen the first time, the document can still take its default, and the node
  // now listed with an ID becomes node A.
  const auto& later = selection_.populate({{"S", "Sample", "127.0.0.1", 7000, true}});
  EXPECT_EQ(later.selectedA, 2u);
  EXPECT_EQ(later.a[2].linkState, "");
  EXPECT_EQ(document_->nodeAUniqueID(), "S");
}

// The last field of the link status separates the two failures: a closed link reads "not
// reachable" when it is false and "gone" when it is true. With it true, a link that is connecting
// again still reads "gone".
TEST(NodeMenuLinkStateTest, SaysWhyANodeCannotBeChosenWithItsHostAndPort) {
  using nodes::LinkState;
  struct Case {
    nodes::LinkStatus link;
    bool connected;
    std::string state;
    std::string detail;
  };
  const std::string refused = "did not open: connect: Connection refused";
  const std::vector<Case> cases{
      {{LinkState::Connected, "10.0.0.1:7000", "", true}, true, "", ""},
      {{LinkState::Connecting, "10.0.0.1:7000", "", false}, false, "connecting", "10.0.0.1:7000: connecting"},
      {{LinkState::Closed, "10.0.0.1:7000", refused, false}, false, "not reachable", "10.0.0.1:7000: " + refused},
      {{LinkState::Closed, "10.0.0.1:7000", "the node closed the link", true}, false, "gone",
       "10.0.0.1:7000: the node is gone (the node closed the link)"},
      // Tried again after it stopped: still gone, with the latest reason.
      {{LinkState::Connecting, "10.0.0.1:7000", refused, true}, false, "gone",
       "10.0.0.1:7000: the node is gone (" + refused + ")"},
      // Never started (no status yet): the address and port it has.
      {{}, false, "connecting", "10.0.0.1:7000: connecting"},
  };
  for (const Case& c : cases) {
    // The node carries the same address and port as the link statuses, so the case with an empty
    // status can still name them.
    const NodeMenuSource node{"A", "Alpha", "10.0.0.1", 7000, c.connected, c.link};
    const auto [state, detail] = app::PlaylistNodeSelection::linkStateTexts(node);
    EXPECT_EQ(state, c.state) << c.detail;
    EXPECT_EQ(detail, c.detail);
  }
}

TEST_F(PlaylistNodeSelectionTest, ABRollChoicesDisableEachOtherAndRefuseTheSameNode) {
  document_->setNodeAUniqueID("A");
  selection_.populate(nodeList());
  // Index 3 is node B. Choosing it is what turns the A/B roll on, and each menu then disables the
  // node taken by the other.
  ASSERT_TRUE(selection_.chooseNodeB(3).ok());
  EXPECT_TRUE(document_->abRoll());
  EXPECT_EQ(document_->nodeBUniqueID(), "B");
  EXPECT_EQ(document_->nodeBName(), "10.0.0.2:7001");
  EXPECT_FALSE(selection_.menus().a[3].enabled);
  EXPECT_FALSE(selection_.menus().b[2].enabled);

  // Index 2 is A, already used as node A, and the next line tries B for node A. Both are refused,
  // and the document keeps its earlier pair.
  EXPECT_FALSE(selection_.chooseNodeB(2).ok());
  EXPECT_FALSE(selection_.chooseNodeA(3).ok());
  EXPECT_EQ(document_->nodeAUniqueID(), "A");
  EXPECT_EQ(document_->nodeBUniqueID(), "B");

  ASSERT_TRUE(selection_.chooseNodeB(0).ok());
  EXPECT_FALSE(document_->abRoll());
  EXPECT_FALSE(document_->nodeBUniqueID().has_value());
  EXPECT_TRUE(selection_.menus().a[3].enabled);
}

TEST_F(PlaylistNodeSelectionTest, StoredPasswordUnlocksAndMissingOneSendsNothing) {
  document_->setNodeAUniqueID("A");
  nodes_.unlocked.clear();
  selection_.populate(nodeList());
  // A false result tells the caller that no stored password was available, so it has to ask for
  // one; nothing may reach the node.
  EXPECT_FALSE(selection_.unlockWithStoredPasswords(nullptr));
  EXPECT_TRUE(nodes_.takeCommands().empty());

  ASSERT_EQ(nodes::StoreKeychainPasswordForService("pw", nodes::nodePasswordServiceName("A"), keychain_), 0);
  std::optional<NodeUnlockOutcome> outcome;
  ASSERT_TRUE(selection_.unlockWithStoredPasswords([&](NodeUnlockOutcome o) { outcome = o; }));
  EXPECT_EQ(nodes_.takeCommands(), std::vector<std::string>{"unlock A pw"});
  EXPECT_FALSE(outcome.has_value());  // judged on the node's answer, not before
  reply("OK");
  EXPECT_EQ(outcome, NodeUnlockOutcome::Unlocked);
}

TEST_F(PlaylistNodeSelectionTest, TwoNodeUnlockRemembersOnlyAcceptedPasswordsEachUnderItsNode) {
  document_->setNodeAUniqueID("A");
  nodes_.unlocked.clear();
  selection_.populate(nodeList());
  ASSERT_TRUE(selection_.chooseNodeB(3).ok());
  std::optional<NodeUnlockOutcome> outcome;
  // Each password is followed by its own remember flag. Both flags are set here, so what gets
  // stored depends on the nodes' answers alone.
  ASSERT_TRUE(selection_.unlock({"pa", true, "pb", true}, [&](NodeUnlockOutcome o) { outcome = o; }));
  EXPECT_EQ(nodes_.takeCommands(), (std::vector<std::string>{"unlock A pa", "unlock B pb"}));
  reply("OK");
  // One answer is not enough: the outcome waits until both nodes have replied. The refusal by B
  // then decides it, but A's accepted password is still kept.
  EXPECT_FALSE(outcome.has_value());
  reply("ERROR");
  EXPECT_EQ(outcome, NodeUnlockOutcome::NodeBFailed);
  EXPECT_EQ(stored("A"), "pa");
  EXPECT_FALSE(stored("B").has_value());
}

TEST_F(PlaylistNodeSelectionTest, SilentNodeCountsAsFailedAtTheTimeLimit) {
  document_->setNodeAUniqueID("A");
  nodes_.unlocked.clear();
  selection_.populate(nodeList());
  std::optional<NodeUnlockOutcome> outcome;
  ASSERT_TRUE(selection_.unlock({"pa", true, std::nullopt, false}, [&](NodeUnlockOutcome o) { outcome = o; }));
  // Advancing by exactly the limit must be enough; the timeout task then runs in the drain below.
  clock_.advance(app::kNodeAnswerTimeLimit);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(outcome, NodeUnlockOutcome::NodeAFailed);
  // The remember flag was set, but without an answer the password was not accepted, so it is not
  // stored.
  EXPECT_FALSE(stored("A").has_value());
}

// A damaged password file once refused every save and the error was
// dropped, so the operator was asked at every unlock with no reason.
TEST_F(PlaylistNodeSelectionTest, DamagedPasswordFileIsReplacedAndTheOperatorToldOnce) {
  auto alerts = std::make_shared<foundation::RecordingAlertPresenter>();
  foundation::ScopedAlertPresenter presenter(alerts);
  ASSERT_TRUE(platform::writeFileAtomically(keychain_.storePath(), "damaged\x01", true));
  document_->setNodeAUniqueID("A");
  nodes_.unlocked.clear();
  selection_.populate(nodeList());
  // The first save meets the damaged file and replaces it; the second finds a good one, so two
  // unlocks must leave one alert.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(selection_.unlock({"pa", true, std::nullopt, false}, nullptr));
    reply("OK");
  }
  EXPECT_EQ(stored("A"), "pa");
  ASSERT_EQ(alerts->alerts().size(), 1u);
  EXPECT_EQ(alerts->alerts()[0].title, app::kKeychainErrorTitle);
  EXPECT_NE(alerts->alerts()[0].message.find(".corrupt-"), std::string::npos) << alerts->alerts()[0].message;
}

TEST_F(PlaylistNodeSelectionTest, PasswordThatCannotBeSavedIsToldToTheOperator) {
  auto alerts = std::make_shared<foundation::RecordingAlertPresenter>();
  foundation::ScopedAlertPresenter presenter(alerts);
  std::filesystem::create_directories(keychain_.storePath());  // a folder where the file should be
  document_->setNodeAUniqueID("A");
  nodes_.unlocked.clear();
  selection_.populate(nodeList());
  ASSERT_TRUE(selection_.unlock({"pa", true, std::nullopt, false}, nullptr));
  reply("OK");
  // The unlock itself was accepted, so the alert can come only from the failed save.
  ASSERT_EQ(alerts->alerts().size(), 1u);
  EXPECT_NE(alerts->alerts()[0].message.find("could not be saved"), std::string::npos) << alerts->alerts()[0].message;
}

}  // namespace
