#pragma once
// An operator's session against the stand-in node on 127.0.0.1: the node
// saved as the operator's node and the default node A, the application
// delegate started as the application runs it with headless playlist
// windows, and a link of the test's own that asks the node itself.
//
// The node runs without an engine: the playlists here name media it lacks,
// which its clock plays and an engine would pass at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/playlist/DataSourcePlaylistNodeControl.h"
#include "app/shell/ApplicationDelegate.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/app/shell/HeadlessApplication.h"
#include "tests/app/shell/HeadlessPlaylistWindow.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/IsolatedOperatorTest.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/RunLoopWait.h"

namespace app_testing {

class NodeLoopbackTest : public testing_support::IsolatedOperatorTest {
 protected:
  // Long enough that the node, on its own clock, never reaches the end.
  static constexpr double kClipSeconds = 3600.0;

  // Starts the node (the test is skipped when its program is not built) and
  // saves it as the operator's.
  void startNode(const std::string& name, const std::string& uniqueID) {
    platform::RunLoop::main().attachCurrentThread();
    const auto program = testing_support::standInNodeProgram();
    if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    std::filesystem::create_directories(folder_ / "media");
    std::string error;
    auto node = testing_support::startStandInNode(*program, folder_ / "media", name, uniqueID, 0, {"--no-engine"}, {},
                                                  &error);
    ASSERT_TRUE(node) << error;
    node_ = std::move(*node);
    nodeUniqueID_ = uniqueID;
    nodeLink_ = std::make_unique<testing_support::NodeLineClient>(static_cast<std::uint16_t>(node_.port));
    ASSERT_TRUE(nodeLink_->connected());

    app::ApplicationDelegate::initialize(defaults_);
    using platform::Value;
    defaults_.setObject(Value(platform::Array{Value(platform::Dictionary{
                            {nodes::kSavedNodeIPAdressKey, Value("127.0.0.1")},
                            {nodes::kSavedNodePortNumberKey, Value(std::to_string(node_.port))}})}),
                        nodes::kDiscoveredNodesKey);
    defaults_.setObject(Value(uniqueID), nodes::kDefaultNodeAUniqueIDKey);
  }

  void TearDown() override {
    window_.reset();
    delegate_.reset();
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().drainReadyTasks();
  }

  // Start-up as the application runs it, up to the node answering its polls;
  // without a factory the data source is a plain one (no catalogue).
  app::ApplicationDelegate& launch(app::ApplicationDelegate::DataSourceFactory dataSourceFactory = {}) {
    auto environment = headlessEnvironment(defaults_, folder_.path(), trelvane_);
    if (dataSourceFactory) environment.dataSourceFactory = std::move(dataSourceFactory);
    delegate_ = std::make_unique<app::ApplicationDelegate>(application_, std::move(environment));
    delegate_->awakeFromNib();
    nodeControl_ = std::make_unique<app::DataSourcePlaylistNodeControl>(
        [delegate = delegate_.get()] { return delegate->dataSource(); });
    delegate_->setPlaylistWindowFactory([this](const std::shared_ptr<nodes::VideoPlaylistDocument>& document) {
      window_ = std::make_shared<HeadlessPlaylistWindow>(document, *nodeControl_);
      return window_;
    });
    delegate_->applicationDidFinishLaunching();
    clock_.advance(nodes::DataSource::kReconnectInterval);
    EXPECT_TRUE(advanceUntil([&] {
      return delegate_->dataSource()->nodeControlStatus(nodeUniqueID_).value_or(platform::Dictionary{}).contains(
          nodes::kNodeStatusStatusKey);
    })) << "the saved node answers";
    return *delegate_;
  }

  // A new playlist on the default node with `rows` long clips
  // ("<name>-row<n>"), in front.
  std::shared_ptr<nodes::VideoPlaylistDocument> newPlaylist(const std::string& name, int rows = 2) {
    delegate_->newDocument();
    auto document = delegate_->currentPlaylistDocument();
    for (int row = 0; row < rows; ++row) {
      auto item = std::make_shared<nodes::PlaylistItem>();
      item->update([&](nodes::PlaylistItemFields& fields) {
        fields.playbackUniqueID = name + "-row" + std::to_string(row);
        fields.displayName = name + " " + std::to_string(row);
        fields.mediaItemDurationInSeconds = kClipSeconds;
        fields.outPointInSeconds = kClipSeconds;
        fields.framesPerSecond = 25.0;
        fields.online = true;
        fields.nodeUniqueID = nodeUniqueID_;
      });
      document->insertClip(std::move(item), static_cast<std::size_t>(row));
    }
    return document;
  }

  // The node's own status, asked over the test's link.
  platform::Value nodeStatus() { return nodeLink_->query("pbstatus").value_or(platform::Value()); }

  // Moves the clock in polling ticks, running the main loop at each.
  bool advanceUntil(const std::function<bool()>& done, int maxSteps = 250) {
    return testing_support::advanceClockUntil(clock_, nodes::NodeConnection::kPollingTick, done, maxSteps);
  }

  testing_support::StandInNode node_;
  std::string nodeUniqueID_;
  std::unique_ptr<testing_support::NodeLineClient> nodeLink_;
  HeadlessApplication application_;
  control::CVNTrelvaneController trelvane_{std::make_unique<NoBoxes>()};
  std::unique_ptr<app::DataSourcePlaylistNodeControl> nodeControl_;  // outlives the delegate's windows
  std::unique_ptr<app::ApplicationDelegate> delegate_;
  std::shared_ptr<HeadlessPlaylistWindow> window_;  // the last one made
};

}  // namespace app_testing
