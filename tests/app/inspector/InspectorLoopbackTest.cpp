// The clip inspector against the stand-in node on 127.0.0.1: the application
// delegate with its data source, a real playlist window controller playing a
// playlist there, and the inspector's panes driven without windows. What the
// node holds is asked of the node itself, over a link of the test's own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/inspector/ClipInspectorWindowController.h"
#include "app/inspector/DelegateClipInspectorContext.h"
#include "app/playlist/DataSourcePlaylistNodeControl.h"
#include "app/shell/ApplicationDelegate.h"
#include "nodes/catalogue/PseudoServerDataSource.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/RunLoop.h"
#include "tests/app/shell/HeadlessApplication.h"
#include "tests/app/shell/HeadlessPlaylistWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IsolatedOperatorTest.h"
#include "tests/support/NodeLineClient.h"
#include "tests/support/RunLoopWait.h"

namespace app::inspector {
namespace {

using platform::Value;

constexpr const char* kNodeUniqueID = "inspector-loopback-node";
// Long enough that the node, on its own clock, never reaches the end.
constexpr double kClipSeconds = 3600.0;
constexpr int kRows = 3;

class InspectorLoopbackTest : public testing_support::IsolatedOperatorTest {
 protected:
  void SetUp() override {
    platform::RunLoop::main().attachCurrentThread();
    const auto program = testing_support::standInNodeProgram();
    if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    std::filesystem::create_directories(folder_ / "media");
    std::string error;
    // The clips name media the node lacks: its clock plays them, an engine would pass them at once.
    auto node = testing_support::startStandInNode(*program, folder_ / "media", "Inspector Node", kNodeUniqueID, 0,
                                                  {"--no-engine"}, {}, &error);
    ASSERT_TRUE(node) << error;
    node_ = std::move(*node);
    nodeLink_ = std::make_unique<testing_support::NodeLineClient>(static_cast<std::uint16_t>(node_.port));
    ASSERT_TRUE(nodeLink_->connected());

    ApplicationDelegate::initialize(defaults_);
    defaults_.setObject(Value(platform::Array{Value(platform::Dictionary{
                            {nodes::kSavedNodeIPAdressKey, Value("127.0.0.1")},
                            {nodes::kSavedNodePortNumberKey, Value(std::to_string(node_.port))}})}),
                        nodes::kDiscoveredNodesKey);
    defaults_.setObject(Value(kNodeUniqueID), nodes::kDefaultNodeAUniqueIDKey);
    launch();
  }

  void TearDown() override {
    inspector_.reset();
    delegate_.reset();
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().drainReadyTasks();
  }

  // Start-up as the application runs it, with the inspector made alongside,
  // up to the node answering the polls and offering its clip attributes.
  void launch() {
    ApplicationDelegate::Environment environment;
    environment.defaults = &defaults_;
    environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
    environment.documentsFolder = folder_ / "Documents";
    // The catalogue's data source, whose polling loads the node's clip attributes; no browsing.
    environment.dataSourceFactory = [](const std::filesystem::path& folder, ApplicationDelegate& delegate) {
      nodes::PseudoServerDataSource::Options options;
      options.transferDelegate = &delegate;
      return nodes::PseudoServerDataSource::create(folder, &delegate, std::move(options));
    };
    environment.trelvaneController = &trelvane_;
    delegate_ = std::make_unique<ApplicationDelegate>(application_, std::move(environment));
    inspector_ = std::make_unique<ClipInspectorWindowController>(context_);
    inspector_->windowDidLoad();
    delegate_->awakeFromNib();
    nodeControl_ = std::make_unique<DataSourcePlaylistNodeControl>(
        [delegate = delegate_.get()] { return delegate->dataSource(); });
    delegate_->setPlaylistWindowFactory([this](const std::shared_ptr<nodes::VideoPlaylistDocument>& document) {
      window_ = std::make_shared<app_testing::HeadlessPlaylistWindow>(document, *nodeControl_);
      return window_;
    });
    delegate_->applicationDidFinishLaunching();
    clock_.advance(nodes::DataSource::kReconnectInterval);
    ASSERT_TRUE(advanceUntil([&] {
      return !context_.possibleClipAttributes(kNodeUniqueID).empty() &&
             context_.nodeControlStatus(kNodeUniqueID).value_or(platform::Dictionary{}).contains(
                 nodes::kNodeStatusStatusKey);
    })) << "the saved node answers and offers its attributes";
  }

  // A new playlist on the node, long clips with their out points at the end.
  std::shared_ptr<nodes::VideoPlaylistDocument> newPlaylist() {
    delegate_->newDocument();
    auto document = delegate_->currentPlaylistDocument();
    for (int row = 0; row < kRows; ++row) {
      auto item = std::make_shared<nodes::PlaylistItem>();
      item->update([&](nodes::PlaylistItemFields& fields) {
        fields.playbackUniqueID = "row" + std::to_string(row);
        fields.displayName = "Clip " + std::to_string(row);
        fields.mediaItemDurationInSeconds = kClipSeconds;
        fields.outPointInSeconds = kClipSeconds;
        fields.framesPerSecond = 25.0;
        fields.online = true;
        fields.nodeUniqueID = kNodeUniqueID;
      });
      document->insertClip(std::move(item), static_cast<std::size_t>(row));
    }
    return document;
  }

  // Until the application sees the node play `document`.
  bool nodePlays(const nodes::VideoPlaylistDocument& document) {
    return advanceUntil([&] {
      const auto status = context_.nodeControlStatus(kNodeUniqueID);
      if (!status) return false;
      const Value reported(*status);
      return reported[nodes::kNodeStatusStatusKey] == Value("PLAYING") &&
             reported[nodes::kNodeStatusPlaylistUniqueIDKey] == Value(document.uniqueID());
    });
  }

  // The node's own playlist entries.
  platform::Array nodePlaylist() {
    const auto playlist = nodeLink_->query("plplaylist");
    return playlist && playlist->array() ? *playlist->array() : platform::Array{};
  }

  static std::string endBehaviourOf(const Value& entry) {
    return entry[nodes::clipinfo::kAttributes][nodes::kClipEndBehaviourAttribute].stringOr("");
  }

  // Moves the clock in polling ticks, running the main loop at each.
  bool advanceUntil(const std::function<bool()>& done, int maxSteps = 250) {
    return testing_support::advanceClockUntil(clock_, nodes::NodeConnection::kPollingTick, done, maxSteps);
  }

  testing_support::StandInNode node_;
  std::unique_ptr<testing_support::NodeLineClient> nodeLink_;
  app_testing::HeadlessApplication application_;
  control::CVNTrelvaneController trelvane_{std::make_unique<app_testing::NoBoxes>()};
  std::unique_ptr<DataSourcePlaylistNodeControl> nodeControl_;  // outlives the delegate's windows
  std::unique_ptr<ApplicationDelegate> delegate_;
  DelegateClipInspectorContext context_{[this] { return delegate_.get(); }, defaults_,
                                        platform::NotificationCenter::defaultCenter()};
  std::unique_ptr<ClipInspectorWindowController> inspector_;
  std::shared_ptr<app_testing::HeadlessPlaylistWindow> window_;  // the last one made
};

TEST_F(InspectorLoopbackTest, NextClipsOutPointAndLoopEndReachTheNodesPlaylist) {
  const auto document = newPlaylist();
  PlaylistWindowController& window = window_->controller();
  window_->playButtonPushed();
  ASSERT_TRUE(nodePlays(*document));

  // The operator picks the clip after the playing one in the front window.
  window.windowDidBecomeKey();
  window.tableSelectionDidChange({1});
  ASSERT_FALSE(inspector_->lastUpdateComeFromInspector());

  inspector_->changePanes(1);
  ZRXLInOutInspectorViewController& inOut = inspector_->inOutInspectorViewController();
  ASSERT_EQ(inOut.state().message, "");
  ASSERT_TRUE(inOut.setOutPointInSeconds(20.0));
  EXPECT_TRUE(alerts_->alerts().empty());

  inspector_->changePanes(0);
  AttributeViewController* endBehaviour =
      inspector_->attributesClipInspectorViewController().editor(nodes::kClipEndBehaviourAttribute);
  ASSERT_NE(endBehaviour, nullptr) << "the node offers it";
  ASSERT_EQ(endBehaviour->state().checkBox, CheckState::Off);
  endBehaviour->attributeEnabledCheckboxChanged();
  endBehaviour->controlTextDidChange("Loop");
  ASSERT_TRUE(endBehaviour->attributeValueFieldChanged());

  platform::Array entries;
  EXPECT_TRUE(advanceUntil([&] {
    entries = nodePlaylist();
    return entries.size() == kRows && entries[1][nodes::clipinfo::kOutPointInSeconds].realOr(0) == 20.0 &&
           endBehaviourOf(entries[1]) == "Loop";
  })) << "the node's entry 1 takes the out point and the Loop end";
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(entries[1][nodes::clipinfo::kPlaybackUniqueID].stringOr(""), "row1");
  for (const std::size_t row : {0U, 2U}) {
    EXPECT_EQ(entries[row][nodes::clipinfo::kOutPointInSeconds].realOr(0), kClipSeconds) << row;
    EXPECT_EQ(endBehaviourOf(entries[row]), "") << row;
  }
  EXPECT_EQ(nodeLink_->query("pbstatus").value_or(Value())[nodes::kNodeStatusPlaylistUniqueIDKey],
            Value(document->uniqueID()))
      << "replaced in place, the playlist kept";
}

}  // namespace
}  // namespace app::inspector
