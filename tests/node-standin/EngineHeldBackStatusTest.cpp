// The node's transport on its real engine, held back before its next frame:
// the paced virtual output pulls a frame only when the test clock reaches its
// time, so the engine takes no command until the test lets the clock run, as
// a loaded machine delays a node's first frame. The status right after each
// OK says what the command asked for; once the engine has followed, its
// reports say the same.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "foundation/log/ScopedSharedLog.h"
#include "media/readers/StandardAssetReaders.h"
#include "node-standin/engine/EngineHost.h"
#include "node-standin/engine/EngineTransport.h"
#include "node-standin/playback/PlaybackModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr auto kFrame = 40ms;  // PAL
// Frames the engine may take to follow a command on a machine ten times slower.
constexpr int kFollowFrames = 1500;

foundation::CVNLogController::Environment silentLog() {
  foundation::CVNLogController::Environment environment;
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  environment.console = [](std::string_view) {};
  return environment;
}

SharedPlaylistEntry clipEntry(const std::filesystem::path& clip, const std::string& id) {
  PlaylistEntry entry;
  entry.playbackUniqueID = id;
  entry.durationInSeconds = 2;
  // Each clip loops: none ends while the test waits for the engine.
  entry.endBehaviour = clipEndBehaviourNamed("Loop");
  entry.clipInfo = {{"clipInfoAbsolutePathToMediaItem", Value(clip.string())}, {"clipInfoDisplayName", Value(id)}};
  return std::make_shared<const PlaylistEntry>(std::move(entry));
}

class EngineHeldBackStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main().attachCurrentThread();
    media::registerStandardAssetReaders();
  }
  void TearDown() override {
    model_.reset();
    host_.setEngine(nullptr);
    engine_.reset();
  }

  std::string status() {
    const PlaybackSnapshot snapshot = model_->snapshot();
    return std::string(statusWord(snapshot.status)) + " " + snapshot.clipPlaybackUniqueID;
  }
  // Lets the output's clock run, a frame at a time, until the engine reports `clip` (none: no clip) in `status`.
  bool engineFollows(std::int32_t engineStatus, const std::string& clip) {
    return testing_support::advanceClockUntil(clock_, kFrame, [&] {
      const EngineReport report = board_.report();
      return report.engineStatus == engineStatus && (clip.empty() ? !report.hasCurrentItem : report.itemID == clip);
    }, kFollowFrames);
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
  foundation::ScopedSharedLog log_{silentLog()};
  testing_support::TemporaryDirectory folder_;
  EngineItemSource items_;
  EngineStatusBoard board_;
  EngineHost host_{items_, board_};
  std::unique_ptr<RunningPlayoutEngine> engine_;
  std::optional<PlaybackModel> model_;
};

TEST_F(EngineHeldBackStatusTest, StatusRightAfterEachCommandIsWhatItAskedFor) {
  const std::vector<std::filesystem::path> clips = testing_support::makeEngineClips(folder_.path(), 3, 2, "720x576");
  ASSERT_EQ(clips.size(), 3u) << "ffmpeg made no clips";
  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  settings.paced = true;
  auto started = startPlayoutEngine(settings, host_);
  ASSERT_TRUE(started) << started.error().localizedDescription;
  engine_ = std::move(started.value());
  host_.setEngine(engine_.get());
  model_.emplace([&](const Playlist& playlist) {
    return std::make_unique<EngineTransport>(playlist, EngineTransport::Parts{*engine_, items_, board_, {}});
  });
  model_->appendEntries({clipEntry(clips[0], "a"), clipEntry(clips[1], "b"), clipEntry(clips[2], "c")});
  model_->initialize();

  const struct {
    const char* name;
    std::function<platform::Status(PlaybackModel&)> command;
    const char* status;      // right after the OK, and once the engine followed
    double position;         // right after the OK; < 0: the engine's
    std::int32_t engineStatus;
    const char* engineClip;  // "" none on air
  } rows[] = {
      {"pbplayitem a 0", [](PlaybackModel& m) { return m.playItem("a", 0); }, "PLAYING a", 0, kEngineStatusPlaying,
       "a"},
      {"pbscrubtotime 1 while playing", [](PlaybackModel& m) { return m.scrubToTime(1); }, "PLAYING a", -1,
       kEngineStatusPlaying, "a"},
      {"pbcueitem b 0.5", [](PlaybackModel& m) { return m.cueItem("b", 0.5); }, "CUED b", 0.5, kEngineStatusPaused,
       "b"},
      {"pbskiptonext while cued", [](PlaybackModel& m) { return m.skipToNext(); }, "CUED c", 0, kEngineStatusPaused,
       "c"},
      {"pbplay", [](PlaybackModel& m) { return m.resume(); }, "PLAYING c", -1, kEngineStatusPlaying, "c"},
      {"pbstop", [](PlaybackModel& m) { return m.stop(); }, "STOPPED c", 0, kEngineStatusStopped, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.command(*model_).ok());
    EXPECT_EQ(status(), row.status);
    if (row.position >= 0) {
      EXPECT_DOUBLE_EQ(model_->snapshot().position, row.position);
    }
    ASSERT_TRUE(engineFollows(row.engineStatus, row.engineClip)) << "the engine did not follow";
    EXPECT_EQ(status(), row.status) << "as the engine reports it";
  }
}

}  // namespace
}  // namespace standin
