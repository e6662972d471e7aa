// The node as a process playing through the engine to a recording: the
// playlist sent and started the application's way, the recording read back
// frame by frame and tone by tone, and the status the node gave meanwhile
// held against the frame the recording shows at that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>

#include "node-standin/MediaLibrary.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/PlaylistTransfer.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/RunLoop.h"
#include "tests/node-standin/support/PlayoutRecording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IsolatedOperatorTest.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/NodeLineClient.h"
#include "tests/support/RunLoopWait.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using namespace testing_playout;
using platform::Value;
using WallTime = std::chrono::system_clock::time_point;

constexpr const char* kNodeUniqueID = "playout-node";
// The node plays in real time: generous bounds, as CI runs eight tests at once.
constexpr auto kPlayoutLimit = 60s;
// Frames the status may trail the recording by: the mixer's latency and a frame for the poll.
constexpr int kPositionTolerance = 4;

struct StatusSample {
  WallTime at;
  std::string status;
  std::string clip;
  double position = 0;
};

// The recording's "START_TIME" tag (UTC, microseconds): when its first frame went out.
std::optional<WallTime> recordingStart(const std::filesystem::path& recording) {
  const std::string text = testing_support::commandOutput(
      "ffprobe -v error -show_entries format_tags=START_TIME -of default=nw=1:nk=1 " +
      testing_support::shellQuoted(recording));
  std::tm utc{};
  long micros = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%ldZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &micros) != 7)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::microseconds(micros);
}

class EnginePlayoutTest : public testing_support::IsolatedOperatorTest {
 protected:
  void SetUp() override {
    platform::RunLoop::main().attachCurrentThread();
    const auto program = testing_support::standInNodeProgram();
    if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    std::filesystem::create_directories(media_);
    for (const RampClip& clip : kRampClips) {
      ASSERT_TRUE(makeRampClip(clip, media_ / (std::string(1, clip.name) + ".mov")));
    }
    std::string error;
    auto node = testing_support::startStandInNode(*program, media_, "Playout Node", kNodeUniqueID, 0,
                                                  {"--output", recording_.string(), "--display-mode", "PAL"}, {},
                                                  &error);
    ASSERT_TRUE(node) << error;
    node_ = std::move(*node);
    statusClient_ = std::make_unique<testing_support::NodeLineClient>(static_cast<std::uint16_t>(node_.port));
    ASSERT_TRUE(statusClient_->connected());

    dataSource_ = nodes::DataSource::create();
    nodes::StaticNodeInfo info;
    info.setIpAdress("127.0.0.1");
    info.setPortNumber(std::to_string(node_.port));
    dataSource_->addStaticNodeInfoInCache(info);
    connection_ = dataSource_->nodes().back();
    connection_->startConnection();
    ASSERT_TRUE(advanceUntil([&] { return connection_->isRunning(); }));
  }
  void TearDown() override {
    if (connection_) connection_->stopConnection();
  }

  bool advanceUntil(const std::function<bool()>& done) {
    return testing_support::advanceClockUntil(clock_, nodes::NodeConnection::kPollingTick, done, 400);
  }

  // A row of ramp clip `name` as the application holds it.
  std::shared_ptr<nodes::PlaylistItem> row(char name, const char* endBehaviour) const {
    const MediaLibrary library({media_}, {});
    const MediaFolderIndex& folder = library.folders().front();
    auto row = std::make_shared<nodes::PlaylistItem>();
    row->setPlaybackUniqueID(std::string(1, static_cast<char>(std::tolower(name))));
    row->setUniqueID(std::string("clip-") + name);
    for (const auto& [id, item] : folder.items()) {
      if (item.relativePath == std::string(1, name) + ".mov") row->setMediaItemUniqueID(id);
    }
    row->setMediaFolderUniqueID(folder.uniqueID());
    row->setNodeUniqueID(kNodeUniqueID);
    row->setMediaItemDurationInSeconds(2.0);
    row->setAttributes(platform::Dictionary{{nodes::kClipEndBehaviourAttribute, Value(endBehaviour)}});
    return row;
  }

  StatusSample sample() {
    const WallTime before = std::chrono::system_clock::now();
    const std::optional<Value> status = statusClient_->query("pbstatus");
    const WallTime after = std::chrono::system_clock::now();
    StatusSample taken;
    taken.at = before + (after - before) / 2;
    if (!status) return taken;
    taken.status = (*status)["status"].stringOr("");
    taken.clip = (*status)["clipPlaybackUniqueID"].stringOr("");
    taken.position = (*status)["position"].realOr(0);
    return taken;
  }

  // Status samples, paced by the poll, until `done` holds for one; then the
  // node plays on for `tail` and is stopped, which closes the recording.
  std::vector<StatusSample> pollUntil(const std::function<bool(const StatusSample&)>& done,
                                      std::chrono::milliseconds tail) {
    std::vector<StatusSample> samples;
    const auto giveUpAt = std::chrono::steady_clock::now() + kPlayoutLimit;
    while (std::chrono::steady_clock::now() < giveUpAt) {
      samples.push_back(sample());
      if (done(samples.back())) break;
      std::this_thread::sleep_for(20ms);  // the poll's pace, not a wait for an event
    }
    std::this_thread::sleep_for(tail);
    EXPECT_TRUE(node_.process->signalAndWaitForExit(SIGTERM, 20s)) << node_.process->standardError();
    return samples;
  }

  const std::filesystem::path media_ = folder_.path() / "media";
  const std::filesystem::path recording_ = folder_.path() / "out.mkv";
  testing_support::StandInNode node_;
  std::unique_ptr<testing_support::NodeLineClient> statusClient_;
  std::shared_ptr<nodes::DataSource> dataSource_;
  nodes::NodeConnectionPtr connection_;
};

TEST_F(EnginePlayoutTest, ChainedClipsReachTheOutputFrameExactWithTheirTonesAndStatus) {
  auto document = std::make_shared<nodes::VideoPlaylistDocument>();
  document->setUniqueID("playout-playlist");
  document->setNodeAUniqueID(kNodeUniqueID);
  document->setChain(true);
  auto trimmed = row('B', nodes::kClipEndBehaviourNormal);
  trimmed->setInPointInSeconds(0.4);
  trimmed->setOutPointInSeconds(1.6);
  document->setPlaylist({row('A', nodes::kClipEndBehaviourNormal), trimmed,
                         row('C', nodes::kClipEndBehaviourHoldLastFrame)});

  auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, std::nullopt, 0.0, false);
  ASSERT_NE(transfer, nullptr);
  ASSERT_TRUE(advanceUntil([&] { return transfer->outcome().has_value(); }));
  ASSERT_EQ(transfer->outcome(), nodes::PlaylistTransfer::Outcome::Started);

  const std::vector<StatusSample> samples =
      pollUntil([](const StatusSample& s) { return s.status == "STOPPED" && s.clip == "c"; }, 600ms);
  const std::vector<FrameName> recorded = nameRecordedFrames(recording_);
  // Black only before the first clip: a black frame inside a clip is a frame
  // the engine made too late.
  const std::string runs = describeRuns(recorded);
  EXPECT_TRUE(std::regex_match(runs, std::regex(R"((-x\d+ )?A0-49 B10-39 C0-49 C49x\d+)")))
      << runs << "\n" << node_.process->standardError();

  // Each segment carries its clip's tone (its second half, short of the next clip).
  const auto firstOf = [&](char clip) {
    for (std::size_t i = 0; i < recorded.size(); ++i)
      if (recorded[i].clip == clip) return static_cast<double>(i) / kRampFramesPerSecond;
    return -10.0;
  };
  const double segments[][3] = {{firstOf('A'), 2.0, 440}, {firstOf('B'), 1.2, 660}, {firstOf('C'), 2.0, 990}};
  for (const auto& [start, length, hz] : segments) {
    EXPECT_NEAR(toneFrequency(recording_, start + length / 2, start + length - 0.2), hz, hz * 0.12) << "segment at " << start;
  }

  // The status: the clips playing in order, then stopped on the last; each
  // position near the frame the recording shows at the time of the poll.
  const std::optional<WallTime> start = recordingStart(recording_);
  ASSERT_TRUE(start);
  std::string playingOrder;
  for (const StatusSample& s : samples) {
    if (s.status != "PLAYING") continue;
    if (playingOrder.empty() || playingOrder.back() != s.clip.front()) playingOrder += s.clip;
    const char clip = static_cast<char>(std::toupper(s.clip.front()));
    // At its end a clip reports its whole length: the last frame shows.
    const int first = clip == 'B' ? 10 : 0;
    const int last = clip == 'B' ? 39 : kRampFrames - 1;
    const int frame = std::min(last, first + static_cast<int>(std::lround(s.position * kRampFramesPerSecond)));
    const auto shownAt = std::find_if(recorded.begin(), recorded.end(),
                                      [&](const FrameName& f) { return f.clip == clip && f.frame == frame; });
    ASSERT_NE(shownAt, recorded.end()) << clip << frame;
    const double polledFrame =
        std::chrono::duration<double>(s.at - *start).count() * kRampFramesPerSecond;
    const auto shownIndex = static_cast<double>(shownAt - recorded.begin());
    EXPECT_NEAR(shownIndex, polledFrame, kPositionTolerance)
        << clip << " at " << s.position << " s";
  }
  EXPECT_EQ(playingOrder, "abc");
  EXPECT_EQ(samples.back().status, "STOPPED");
  EXPECT_EQ(samples.back().clip, "c");
}

}  // namespace
}  // namespace standin
