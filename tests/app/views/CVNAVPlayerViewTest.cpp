// The platform movie player's view on the offscreen platform, playing a
// short video-only clip through Qt Multimedia: loading, the duration, play
// and pause, positions while playing, and exact seeks that leave it paused.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "app/views/preview/CVNAVPlayerView.h"
#include "tests/app/views/QtTestApplication.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace app::views {
namespace {

// Runs Qt's event loop (where the player's signals arrive) until `done`, at most `limit`.
bool runQtUntil(const std::function<bool()>& done, std::string_view what = "the condition",
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit true even if the system time is changed meanwhile.
  const auto giveUpAt = std::chrono::steady_clock::now() + limit;
  // The condition is looked at before the deadline, so one that already holds returns without
  // running any events, and one met in the last turn still passes.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      // This failure does not stop the test by itself; callers wrap the call in ASSERT_TRUE for
      // that.
      ADD_FAILURE() << "Qt's event loop ran " << limit.count() << " ms without " << what << " coming true";
      return false;
    }
    // One turn is bounded to about 20 ms, so the condition and the deadline are checked again
    // soon.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Keeps every callback in order of arrival, so back() is the latest value; the lists start empty,
// and a test must wait for an entry before reading it.
struct RecordingDelegate : media::CVNPlayerViewDelegate {
  void playerViewPositionChanged(media::CVNPlayerView&, platform::media::MediaTime position) override {
    positions.push_back(position.seconds());
  }
  void playerViewStatusChanged(media::CVNPlayerView&, std::int32_t status) override { statuses.push_back(status); }
  void playerViewDurationDidChange(media::CVNPlayerView&, double seconds) override { durations.push_back(seconds); }
  std::vector<double> positions;
  std::vector<std::int32_t> statuses;
  std::vector<double> durations;
};

TEST(CVNAVPlayerViewTest, LoadsPlaysPausesAndSeeksExactly) {
  testing_support::qtTestApplication();
  testing_support::TemporaryDirectory folder;
  const auto clip = folder.path() / "clip.mp4";
  // Two seconds at 25 frames a second make 50 frames of 0.04 s each.
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
                                          "-c:v libx264 -pix_fmt yuv420p " + testing_support::shellQuoted(clip)));
  CVNAVPlayerView view;
  // A square view makes the fit visible: 320x180 scaled by 1.25 is 400x225, leaving (400 - 225) /
  // 2 = 87.5 above, which becomes 88.
  view.resize(400, 400);
  RecordingDelegate delegate;
  view.setPlayerViewDelegate(&delegate);
  bool loaded = false;
  view.setItemURL(clip.string(), 0, [&] { loaded = true; });
  ASSERT_TRUE(runQtUntil([&] { return loaded; }));
  EXPECT_TRUE(view.isPlayable());
  EXPECT_EQ(view.movieAspectRatio(), QSizeF(320, 180));
  // The white frame is the movie's aspect fitted into the view.
  EXPECT_EQ(view.frameBackground().geometry(), QRect(0, 88, 400, 225));
  ASSERT_TRUE(runQtUntil([&] { return !delegate.durations.empty(); }));
  EXPECT_NEAR(delegate.durations.back(), 2.0, 0.05);
  EXPECT_NEAR(view.itemDuration(), 2.0, 0.05);

  view.togglePlayPause();
  ASSERT_TRUE(runQtUntil([&] { return !delegate.statuses.empty(); }));
  EXPECT_EQ(delegate.statuses.back(), media::CVNPlayerViewDelegate::kPlaying);
  ASSERT_TRUE(runQtUntil(
      [&] { return !delegate.positions.empty() && delegate.positions.back() > 0.2; }, "positions while playing"));
  view.togglePlayPause();
  ASSERT_TRUE(runQtUntil(
      [&] { return delegate.statuses.back() == media::CVNPlayerViewDelegate::kPaused; }));
  EXPECT_EQ(view.rate(), 0.0f);

  // Sets the player running again, so that the seek has something to stop. The rate is checked
  // before any events run.
  view.setRate(1.0f);
  view.seekToTime(1.24, true, false);
  EXPECT_EQ(view.rate(), 0.0f) << "a seek never leaves the player running";
  // 1.24 s is 31 frames of 0.04 s, a frame boundary, so the position is compared exactly.
  ASSERT_TRUE(runQtUntil([&] { return view.currentTime().seconds() == 1.24; }));
  ASSERT_TRUE(runQtUntil([&] { return delegate.positions.back() == 1.24; }));
  // The delegate is declared after the view and destroyed before it, so it is detached first.
  view.setPlayerViewDelegate(nullptr);
}

}  // namespace
}  // namespace app::views
