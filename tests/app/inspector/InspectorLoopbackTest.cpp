// The clip inspector against the stand-in node on 127.0.0.1: the application
// delegate with its data source, a real playlist window controller playing a
// playlist there, and the inspector's panes driven without windows. What the
// node holds is asked of the node itself, over a link of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/inspector/ClipInspectorWindowController.h"
#include "app/inspector/DelegateClipInspectorContext.h"
#include "nodes/catalogue/PseudoServerDataSource.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "tests/app/shell/NodeLoopbackTest.h"

namespace app::inspector {
namespace {

using platform::Value;

constexpr const char* kInspectorNodeUniqueID = "inspector-loopback-node";
constexpr int kRows = 3;

class InspectorLoopbackTest : public app_testing::NodeLoopbackTest {
 protected:
  void SetUp() override {
    startNode("Inspector Node", kInspectorNodeUniqueID);
    if (IsSkipped() || HasFatalFailure()) return;
    // The catalogue's data source, whose polling loads the node's clip attributes; no browsing.
    launch([](const std::filesystem::path& folder, ApplicationDelegate& delegate) {
      nodes::PseudoServerDataSource::Options options;
      options.transferDelegate = &delegate;
      return nodes::PseudoServerDataSource::create(folder, &delegate, std::move(options));
    });
    ASSERT_TRUE(advanceUntil([&] { return !context_.possibleClipAttributes(kInspectorNodeUniqueID).empty(); }))
        << "the node offers its clip attributes";
    inspector_ = std::make_unique<ClipInspectorWindowController>(context_);
    inspector_->windowDidLoad();
  }

  void TearDown() override {
    inspector_.reset();
    NodeLoopbackTest::TearDown();
  }

  // Until the application sees the node play `document`.
  bool nodePlays(const nodes::VideoPlaylistDocument& document) {
    return advanceUntil([&] {
      const auto status = context_.nodeControlStatus(kInspectorNodeUniqueID);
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

  DelegateClipInspectorContext context_{[this] { return delegate_.get(); }, defaults_,
                                        platform::NotificationCenter::defaultCenter()};
  std::unique_ptr<ClipInspectorWindowController> inspector_;
};

TEST_F(InspectorLoopbackTest, NextClipsOutPointAndLoopEndReachTheNodesPlaylist) {
  const auto document = newPlaylist("loop", kRows);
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
  EXPECT_EQ(entries[1][nodes::clipinfo::kPlaybackUniqueID].stringOr(""), "loop-row1");
  for (const std::size_t row : {0U, 2U}) {
    EXPECT_EQ(entries[row][nodes::clipinfo::kOutPointInSeconds].realOr(0), kClipSeconds) << row;
    EXPECT_EQ(endBehaviourOf(entries[row]), "") << row;
  }
  EXPECT_EQ(nodeStatus()[nodes::kNodeStatusPlaylistUniqueIDKey], Value(document->uniqueID()))
      << "replaced in place, the playlist kept";
}

}  // namespace
}  // namespace app::inspector
