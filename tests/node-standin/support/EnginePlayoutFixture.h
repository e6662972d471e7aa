#pragma once
// The node as a process playing through the engine to a recording in PAL,
// driven the application's way (a DataSource connected to it) and watched
// through its own status on a second link. Ramp clips A to H lie in its
// media folder; see PlayoutRecording.h for reading the recording back.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/mixer/CVNVideoMixer.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/PlaylistTransfer.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "tests/node-standin/support/PlayoutRecording.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/IsolatedOperatorTest.h"
#include "tests/common/NodeLineClient.h"

namespace standin::testing_playout {

using WallTime = std::chrono::system_clock::time_point;

inline constexpr const char* kNodeUniqueID = "playout-node";
// The node plays in real time: generous bounds, as CI runs eight tests at once.
inline constexpr auto kPlayoutLimit = std::chrono::seconds(60);
// Frames the status may trail the recording by: the frames the mixer keeps
// ahead of the PAL output, and one for the poll.
inline const int kPositionTolerance =
    engine::mixer::primedFramesFor(
        pluginframework::CVNDisplayMode("PAL", 1, 25, 720, 576, pluginframework::FieldDominance::TopFieldFirst)) +
    1;

struct StatusSample {
  WallTime at;
  std::string status;
  std::string clip;
  double position = 0;
};

// The recording's "START_TIME" tag (UTC, microseconds): when its first frame went out.
std::optional<WallTime> recordingStart(const std::filesystem::path& recording);

// A frame the engine made too late goes out black, or as the frame before
// it again, and the clip goes on a frame later (open fault: the queue
// player's queue is busy setting up clips while pictures are pulled). Such
// frames are left out, and `late` counts them: between two consecutive frames
// of one clip, before a switch to another clip (or turn of a loop), and
// between the last frame and the black after it. A frame shown
// kLongestLateRepeat times or more before the next one is held (a cue or a
// pause) and kept.
inline constexpr std::size_t kLongestLateRepeat = 10;
std::vector<FrameName> withoutLateFrames(const std::vector<FrameName>& recorded, int* late);

// Each change of status and clip once ("PLAYING a, STOPPED a"), from the first poll that names a clip.
std::string statusChanges(const std::vector<StatusSample>& samples);
// Where the polls lose the clip on air, empty when nowhere: a poll naming no
// clip after one named a clip, or a clip's position going back (but for
// `clipsGoingBack`: a looping clip's turns, a scrubbed clip's scrub). A
// transition is no clip: while it runs the clip it leads into is named.
std::string clipOnAirLost(const std::vector<StatusSample>& samples, const std::set<std::string>& clipsGoingBack);

class EnginePlayoutFixture : public testing_support::IsolatedOperatorTest {
 protected:
  void SetUp() override;
  // Arguments the node starts with besides the media, the recording and PAL. The CPU path by default:
  // the ramp clips' chroma lies outside what RGB carries, so only its pictures name every frame.
  virtual std::vector<std::string> extraNodeArguments() const { return {"--cpu-path"}; }
  void TearDown() override;

  // Drives the main run loop (the DataSource's link) on the test's clock.
  bool advanceUntil(const std::function<bool()>& done);

  // A row of ramp clip `name` as the application holds it; its playback ID is the lower-case name.
  // A `transition` ("Cross Fade") plays into the clip; "" none.
  std::shared_ptr<nodes::PlaylistItem> row(char name, const char* endBehaviour, const char* transition = "") const;
  // The document of `rows` for this node, sent and started (or cued) as the playlist window does.
  ::testing::AssertionResult sendAndStart(std::vector<std::shared_ptr<nodes::PlaylistItem>> rows, bool chain,
                                          bool cue = false, double startOffset = 0);

  StatusSample sample();
  // Status samples, paced by the poll (which keeps the DataSource's link
  // served), until `done` holds for one or the playout limit passes.
  std::vector<StatusSample> pollUntil(const std::function<bool(const StatusSample&)>& done);
  // Lets the node play on for `tail`, then stops it, which closes the recording.
  void stopNodeAfter(std::chrono::milliseconds tail);
  // After an edit while playing: adds the polls until the playlist stops to
  // `samples`, stops the node, and checks that the recording (late frames left
  // out) aired the runs `frames` (a regular expression) between black.
  void expectPlaysOutAs(std::vector<StatusSample>& samples, const std::string& frames);
  // The frames the stopped node said its output lost: black, repeated, late or left-out slots.
  int countedLostFrames() const;

  const std::filesystem::path media_ = folder_.path() / "media";
  const std::filesystem::path recording_ = folder_.path() / "out.mkv";
  testing_support::StandInNode node_;
  std::unique_ptr<testing_support::NodeLineClient> statusClient_;
  std::shared_ptr<nodes::DataSource> dataSource_;
  nodes::NodeConnectionPtr connection_;
};

}  // namespace standin::testing_playout
