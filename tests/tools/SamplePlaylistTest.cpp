#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "node-standin/engine/EngineItemDictionary.h"
#include "node-standin/media/ClipInfo.h"
#include "node-standin/media/MediaLibrary.h"
#include "node-standin/server/NodeServer.h"
#include "node-standin/server/NodeSession.h"
#include "node-standin/NodeState.h"
#include "nodes/playlist/PlaylistDocumentFormat.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/UnusedLoopbackPort.h"
#include "tools/SamplePlaylist.h"

namespace tools {
namespace {

using namespace std::chrono_literals;

// For fetches that should succeed; the test without a node passes its own, shorter limit.
constexpr auto kFetchLimit = 10s;

// Only b.mov lasts 6 seconds, so a row that took its neighbour's duration is noticed. The 640 by
// 360 size is what the second test's rectangles are measured against.
standin::MediaProbe fakeProbe(const std::filesystem::path& path) {
  standin::MediaProbe probe;
  probe.durationInSeconds = path.filename() == "b.mov" ? 6.0 : 4.0;
  probe.framesPerSecond = 25;
  probe.width = 640;
  probe.height = 360;
  return probe;
}

// A stand-in node in this process over three files (probed by a fake, so no
// FFmpeg is needed), one in a sub-folder, listed out of name order on disk.
class SamplePlaylistTest : public ::testing::Test {
 protected:
  // Builds the node from the bottom up, each object being handed the one before it. A failed start
  // is a fatal failure, so the test body does not run without a server.
  void SetUp() override {
    std::filesystem::create_directories(media_ / "sub");
    for (const char* name : {"b.mov", "sub/c.mov", "a.mov"}) std::ofstream(media_ / name) << name;
    standin::MediaLibrary::Options options;
    options.prober = fakeProbe;
    library_.emplace(std::vector<std::filesystem::path>{media_.path()}, options);
    node_.emplace(standin::NodeState::Settings{{"NODE-ID", "Studio A"}, std::nullopt, {}, {}, {}}, *library_);
    sessions_.emplace(*node_);
    server_.emplace(*sessions_, standin::NodeServer::Options{}, nullptr);
    // Port 0 lets the system pick a free one; the tests ask the server which it got.
    const platform::Status started = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.error().describe();
  }

  // Members are built in this order and destroyed in reverse. Each override therefore follows the
  // object it points to and ends before that object goes, and the defaults file follows the folder
  // it lies in.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory media_;
  testing_support::TemporaryDirectory output_;
  platform::UserDefaults defaults_{output_ / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
  std::optional<standin::MediaLibrary> library_;
  std::optional<standin::NodeState> node_;
  std::optional<standin::NodeSessionFactory> sessions_;
  std::optional<standin::NodeServer> server_;  // declared last: stops first
};

TEST_F(SamplePlaylistTest, SavedRowsCarryTheNodesOwnMediaIDsAndPathsInFileNameOrderWithTheirAttributes) {
  const auto media = fetchNodeMedia("127.0.0.1", server_->port(), kFetchLimit);
  ASSERT_TRUE(media.ok()) << media.error().describe();
  const std::filesystem::path file = output_ / "Sample.vzplaylist";
  const platform::Dictionary transition{{"Transition", platform::Value("Cross Fade")}};
  // Key 1 is the second row, b.mov; the other two rows get no attributes.
  ASSERT_TRUE(makeSamplePlaylistDocument(*media, {{1, transition}})
                  ->writeToURL(file, nodes::kVideoPlaylistDocumentType, nodes::VideoPlaylistDocument::SaveOperation::Save)
                  .ok());
  server_.reset();  // the library is the server thread's while it runs

  nodes::VideoPlaylistDocument read;
  ASSERT_TRUE(read.readFromURL(file, nodes::kVideoPlaylistDocumentType).ok());
  EXPECT_FALSE(read.wasReadWithLosses());
  EXPECT_EQ(read.nodeAUniqueID(), "NODE-ID");
  EXPECT_EQ(read.nodeAName(), "Studio A");
  // The library was given a single folder, so the first one is the folder of all three files, the
  // one in sub included.
  const std::string folderID = library_->folders().front().uniqueID();
  // Paths are relative to the media folder and keep the sub-folder; the durations are those of the
  // fake probe.
  const std::vector<std::pair<std::string, double>> expected{{"a.mov", 4.0}, {"b.mov", 6.0}, {"sub/c.mov", 4.0}};
  ASSERT_EQ(read.clipCount(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    const auto row = read.clipAtIndex(static_cast<std::int64_t>(i));
    const std::string path = (media_ / expected[i].first).string();
    const auto found = library_->findItemAtPath(path);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(row->mediaItemUniqueID(), found->item->uniqueID);
    EXPECT_EQ(row->mediaFolderUniqueID(), folderID);
    EXPECT_EQ(row->absolutePathToMediaItem(), path);
    EXPECT_EQ(row->relativePathToMediaItem(), expected[i].first);
    EXPECT_EQ(row->nodeUniqueID(), "NODE-ID");
    EXPECT_TRUE(row->online());
    EXPECT_EQ(row->mediaItemDurationInSeconds(), expected[i].second);
    // A row read back without attributes counts the same as one with an empty dictionary. Only row
    // 1 may have the transition.
    EXPECT_EQ(row->attributes().value_or(platform::Dictionary{}), i == 1 ? transition : platform::Dictionary{});
  }
}

// The sample playlist as the run command writes it, opened as the operator
// opens it: every row shows as not resized, and the node plays each row
// filling the output. A row the inspector moved or scaled is placed where it
// was put: one rule on both sides.
TEST_F(SamplePlaylistTest, RowsShownAsNotResizedFillTheNodesOutput) {
  using platform::Value;
  const auto media = fetchNodeMedia("127.0.0.1", server_->port(), kFetchLimit);
  ASSERT_TRUE(media.ok()) << media.error().describe();
  // None of these attributes may make a row count as resized.
  const RowAttributes attributes{
      {0, {{"Clip End Behaviour", Value("Chain")}, {"Sample Graphics: Title", Value("Colour Bars")}}},
      {1, {{"Transition", Value("Cross Fade")}, {"Sample Graphics: Title", Value("Test Card")}}},
      {2, {{"Transition", Value("Cross Fade")}, {"Sample Graphics: Runs During Clip", Value("No")}}}};
  const std::filesystem::path file = output_ / "Sample Playlist.vzplaylist";
  ASSERT_TRUE(makeSamplePlaylistDocument(*media, attributes)
                  ->writeToURL(file, nodes::kVideoPlaylistDocumentType, nodes::VideoPlaylistDocument::SaveOperation::Save)
                  .ok());
  server_.reset();  // the library is the server thread's while it runs
  nodes::VideoPlaylistDocument opened;
  ASSERT_TRUE(opened.readFromURL(file, nodes::kVideoPlaylistDocumentType).ok());
  ASSERT_EQ(opened.clipCount(), 3u);

  // The engine item the node plays a row from, sent with its clip dictionary.
  const auto nodeItem = [&](nodes::PlaylistItem& row) {
    // Follows the node's path from the row's dictionary to a playlist entry and on to an engine
    // item. A failed conversion returns an empty dictionary, which would satisfy the checks for
    // absent keys, so the failure is recorded here as well.
    const auto entry = standin::playlistEntryFromClipInfo(Value(row.dictionaryForNode()), *library_, node_->identity());
    EXPECT_TRUE(entry.ok());
    return entry.ok() ? standin::engineItemForEntry(*entry, standin::Playlist{}, 0) : platform::Dictionary{};
  };
  for (std::int64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const auto row = opened.clipAtIndex(i);
    EXPECT_FALSE(row->isResized());
    const platform::Dictionary item = nodeItem(*row);
    EXPECT_FALSE(item.contains("itemContentRect"));
    EXPECT_FALSE(item.contains("itemResizeMode"));
  }

  // Against a 640 by 360 clip: the full size at the origin is not resized, and neither is an
  // all-zero rectangle. The third is resized by its origin alone, 160,90 at full size, and the
  // fourth by its size alone, 320 by 180 at the origin.
  const struct {
    float x, y, width, height;
    bool resized;
  } rectangles[] = {{0, 0, 640, 360, false}, {0, 0, 0, 0, false}, {160, 90, 640, 360, true}, {0, 0, 320, 180, true}};
  // One row serves all the rectangles; each pass sets all four values, so nothing is left over
  // from the pass before.
  const auto row = opened.clipAtIndex(0);
  for (const auto& r : rectangles) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                 std::to_string(r.height));
    row->setDisplayOriginX(r.x);
    row->setDisplayOriginY(r.y);
    row->setDisplaySizeWidth(r.width);
    row->setDisplaySizeHeight(r.height);
    EXPECT_EQ(row->isResized(), r.resized);
    const platform::Dictionary item = nodeItem(*row);
    // Fatal, so the lookups below are not reached when an expected rectangle is absent.
    ASSERT_EQ(item.contains("itemContentRect"), r.resized);
    if (!r.resized) continue;
    EXPECT_EQ(item.at("itemResizeMode"), Value(4));
    // The numbers in the table are whole and small, so float and double hold them exactly and can
    // be compared for equality.
    const platform::Dictionary placed{{"x", Value(double{r.x})},
                                      {"y", Value(double{r.y})},
                                      {"width", Value(double{r.width})},
                                      {"height", Value(double{r.height})}};
    EXPECT_EQ(item.at("itemContentRect"), Value(placed));
  }
}

TEST(SamplePlaylistFetchTest, SaysTheNodeWasNotReachedWhenNothingListens) {
  const std::uint16_t port = testing_support::unusedLoopbackPort();
  ASSERT_NE(port, 0);

  testing_support::TemporaryDirectory home;
  // This test has no fixture, so it sets up its own defaults in a temporary folder, again declared
  // before the override that points to them.
  platform::UserDefaults defaults(home / "defaults.plist");
  platform::ScopedStandardUserDefaultsOverride defaultsOverride(defaults);
  const auto media = fetchNodeMedia("127.0.0.1", port, 500ms);
  ASSERT_FALSE(media.ok());
  // Checks domain and code together, so a fetch that fails for another reason does not pass.
  EXPECT_TRUE(media.error().is(kSamplePlaylistErrorDomain, SamplePlaylistError::NodeNotReached))
      << media.error().describe();
}

}  // namespace
}  // namespace tools
