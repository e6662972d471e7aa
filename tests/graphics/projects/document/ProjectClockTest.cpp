// The project's clock on a manual clock: duration, pause-frame stops, the
// end of the project, fade-out, overridden durations and loading time-outs;
// the errors and warnings logged as a project starts.
#include <gtest/gtest.h>

#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/sources/CVNCGWebFeedSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using testing::ProjectTest;

// Counts the ends reported and keeps the loading statuses in the order they arrive, so a test can
// check both the number and the sequence of calls.
class RecordingDelegate : public CVNCGProjectDelegate {
 public:
  void CGProjectDocumentReachedProjectEnd(CVNCGProjectDocument&) override { ++ends; }
  void CGProjectDocumentLoadingStatusChangedTo(CVNCGProjectDocument&, std::uint64_t status) override {
    loading.push_back(status);
  }
  int ends = 0;
  std::vector<std::uint64_t> loading;
};

// Stands in for the editor's preview. It has no output mode and no device, and it keeps the pause
// request in a plain field for the test to read.
class EditorRenderer : public ProjectRenderer {
 public:
  std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode() const override { return nullptr; }
  std::uint32_t outputPixelFormat() const override { return pixelFormat; }
  std::shared_ptr<platform::gpu::Device> device() const override { return nullptr; }
  void setIsPaused(bool paused) override { this->paused = paused; }
  // This answer is what makes a pause frame pause the renderer and leave the project's own status
  // as it was.
  bool dataSourceIsEditorPreview() const override { return true; }
  platform::media::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
  bool paused = false;
  // Left open for a test to change after the project has the renderer, as when an output's format
  // is set late.
  std::uint32_t pixelFormat = 0;
};

// A movie: records the transport its project forwards to it.
class TestMovieItem : public items::CVNCGItem, public items::ProjectMovieItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "movie"; }
  // std::to_string writes six decimals, so a scrub to 1.75 is recorded as "scrub 1.750000".
  void scrubToProjectTime(double time) override { calls.push_back("scrub " + std::to_string(time)); }
  void stopPlayback() override { calls.push_back("stop"); }
  void startPlayback() override { calls.push_back("start"); }
  void reset() override {}
  void projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus) override {
    // Records the new status alone and then hands the change on to the base class, so the item
    // still reacts to it as other items do.
    calls.push_back("status " + std::to_string(toStatus));
    CVNCGItem::projectChangedFromStatus(fromStatus, toStatus);
  }
  std::vector<std::string> calls;
};

// Runs the project on a clock that stands still until a test moves it, and listens to it through
// the recording delegate.
class ProjectClockTest : public ProjectTest {
 protected:
  ProjectClockTest() { document_->setDelegate(&delegate_); }
  // The delegate is a member of this class and is destroyed before the base fixture's document, so
  // it must be detached here or the document would keep a pointer to a dead object.
  ~ProjectClockTest() override { document_->setDelegate(nullptr); }

  // A timed item on air from 0 to `end` seconds.
  ItemRef timedItem(double end) {
    auto item = image("Timed");
    // Without this the item would stay on air without end and the hold duration would not set the
    // project's duration.
    item->setStayForever(false);
    item->setHoldDuration(end);
    return item;
  }

  void play() {
    document_->setPlaybackStatus(ProjectPlaybackStatus::Playing);
    // Fixes the start at 100, so the clock times in the tests read as project time plus 100: 101.5
    // is 1.5 seconds into the project.
    document_->setStartTime(100);
  }

  platform::ManualClock clock_;
  // Declared after clock_ because it is built from it. Members are destroyed in reverse order, so
  // the override is lifted while the clock still exists.
  platform::ScopedClockOverride clockOverride_{clock_};
  RecordingDelegate delegate_;
};

TEST_F(ProjectClockTest, AnEmptyProjectLastsHalfASecondAndPauseFramesExtendIt) {
  document_->updateProjectDuration();
  EXPECT_DOUBLE_EQ(document_->duration(), 0.5);
  document_->addPauseFrame(CVNPauseFrame("P", 4));
  document_->addItem(timedItem(3));
  document_->updateProjectDuration();
  // The later of the item's end at 3 and the pause frame at 4 counts, and half a second is added
  // to the pause frame: 4 + 0.5 = 4.5.
  EXPECT_DOUBLE_EQ(document_->duration(), 4.5);
  // duration() has the new value at once, while projectDuration() is read after the main queue has
  // run.
  drainMainQueue();
  EXPECT_DOUBLE_EQ(document_->projectDuration(), 4.5);
}

TEST_F(ProjectClockTest, APauseFrameCrossedInOneStepPausesThePlayingProject) {
  struct Case {
    double from, to;
    bool pauses;
  };
  // The step from 2.98 to 3.02 passes 3.0 and pauses. The step to 2.99 ends short of it. The step
  // from 3.0 starts on the frame itself and does not pause again, which lets a project go on from
  // the frame it stopped at.
  for (const Case& c : {Case{2.98, 3.02, true}, Case{2.98, 2.99, false}, Case{3.0, 3.5, false}}) {
    SCOPED_TRACE(c.to);
    auto document = CVNCGProjectDocument::create();
    // Ten seconds keep the project's end out of reach, so a change of status can come from the
    // pause frame alone.
    document->addItem(timedItem(10));
    document->updateProjectDuration();
    document->addPauseFrame(CVNPauseFrame("P", 3.0));
    // The starting position is set before the project plays, so that the second step is the one
    // being tested.
    document->setCurrentTimeScrubInMovies(c.from, false);
    document->setPlaybackStatus(ProjectPlaybackStatus::Playing);
    document->setCurrentTimeScrubInMovies(c.to, false);
    EXPECT_EQ(document->playbackStatus(), static_cast<int>(c.pauses ? ProjectPlaybackStatus::Paused
                                                                      : ProjectPlaybackStatus::Playing));
  }
}

TEST_F(ProjectClockTest, InTheEditorAPauseFramePausesTheRendererNotTheProject) {
  auto renderer = std::make_shared<EditorRenderer>();
  document_->setCGCompositionRenderer(renderer);
  document_->addPauseFrame(CVNPauseFrame("P", 3.0));
  document_->setCurrentTimeScrubInMovies(2.5, false);
  document_->setCurrentTimeScrubInMovies(3.1, false);
  EXPECT_TRUE(renderer->paused);
  // The project was not started in this test, and crossing the frame from 2.5 to 3.1 must leave it
  // stopped and not turn it to paused.
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Stopped));
}

TEST_F(ProjectClockTest, AtTheEndALoopingProjectRestartsAndAnOtherStops) {
  document_->addItem(timedItem(2));
  document_->updateProjectDuration();
  document_->setLoadingStatus(ProjectLoadingStatus::Loaded);
  document_->setLoop(true);
  play();
  document_->updateCurrentTimeForTime(101.5, false);
  EXPECT_DOUBLE_EQ(document_->currentTime(), 1.5);
  // 2.5 seconds in, past the end at 2. The looping project goes back to 0 and keeps playing, and
  // the delegate is told of the end all the same.
  document_->updateCurrentTimeForTime(102.5, false);
  EXPECT_DOUBLE_EQ(document_->currentTime(), 0);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Playing));
  EXPECT_EQ(delegate_.ends, 1);

  document_->setLoop(false);
  // 105 is past the two-second end whether it is counted from the start at 100 or from the restart
  // at 102.5.
  document_->updateCurrentTimeForTime(105, false);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Stopped));
  EXPECT_DOUBLE_EQ(document_->currentTime(), 0);
  // One end for the restart and one for the stop.
  EXPECT_EQ(delegate_.ends, 2);
  // The status text and the flags for the buttons are checked after the main queue has run, unlike
  // the playback status above.
  drainMainQueue();
  EXPECT_EQ(document_->statusString(), "Stopped");
  EXPECT_TRUE(document_->canPlay());
  EXPECT_FALSE(document_->canStop());
}

// Play and pause reach the movies as status changes, a scrub only when asked
// for, and a looping project's restart stops and starts them.
TEST_F(ProjectClockTest, MoviesFollowThePlayAndPauseScrubsAndRestartsOfTheirProject) {
  auto movie = items::CVNCGItem::createWithFrame<TestMovieItem>({{0, 0}, {10, 10}});
  movie->setStayForever(false);
  movie->setHoldDuration(2);
  document_->addItem(movie);
  document_->updateProjectDuration();
  document_->setLoadingStatus(ProjectLoadingStatus::Loaded);
  document_->setLoop(true);
  play();
  document_->updateCurrentTimeForTime(101.5, false);
  // The second argument asks for the scrub. The update before it passes false and must leave no
  // entry in the list.
  document_->updateCurrentTimeForTime(101.75, true);
  // Past the end at 2 seconds, so the loop restarts and the movie gets a stop followed by a start,
  // without a scrub.
  document_->updateCurrentTimeForTime(102.5, false);
  document_->setPlaybackStatus(ProjectPlaybackStatus::Paused);
  // The whole list is compared, so an extra or misplaced call fails too. Status 2 is playing and 3
  // is paused.
  EXPECT_EQ(movie->calls, (std::vector<std::string>{"status 2", "scrub 1.750000", "stop", "start", "status 3"}));
}

TEST_F(ProjectClockTest, FadeOutStopsAStayForeverProjectAfterItsNewDuration) {
  auto staying = image("Logo");
  // The length of this animation decides how long the project runs on once the fade-out begins.
  staying->outAnimation()->setDuration(1.0);
  document_->addItem(staying);
  document_->updateProjectDuration();
  EXPECT_GE(document_->duration(), kProjectForeverDuration);
  // A project without a real end has no meaningful share elapsed, and it reports 0.
  EXPECT_DOUBLE_EQ(document_->elapsedInPercent(), 0);
  play();
  document_->updateCurrentTimeForTime(104, false);

  document_->fadeOut(true);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Stopping));
  // The status says what the project is doing, the requested status where it will end up: it is
  // stopping now and will be stopped.
  EXPECT_EQ(document_->requestedPlaybackStatus(), ProjectPlaybackStatus::Stopped);
  // The fade-out begins at 4 seconds and the out animation takes 1, so the endless duration
  // shrinks to 5.
  EXPECT_NEAR(document_->duration(), 5.0, 1e-9);
  // 4.9 is still before the new end, so the project goes on stopping. The next update, at 5.1, is
  // past it and stops the project.
  document_->updateCurrentTimeForTime(104.9, false);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Stopping));
  document_->updateCurrentTimeForTime(105.1, false);
  EXPECT_EQ(document_->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Stopped));

  // Without a stay-forever item a fade-out stops at once.
  auto timed = CVNCGProjectDocument::create();
  timed->addItem(timedItem(3));
  timed->setPlaybackStatus(ProjectPlaybackStatus::Playing);
  timed->fadeOut(false);
  EXPECT_EQ(timed->playbackStatus(), static_cast<int>(ProjectPlaybackStatus::Stopped));
}

TEST_F(ProjectClockTest, OverriddenDurationsWithinToleranceChangeNothing) {
  auto staying = image("Logo");
  staying->setStayForeverDelay(2);
  staying->outAnimation()->setDuration(1.0);
  document_->addItem(staying);
  document_->setOverridenDuration(10);
  EXPECT_DOUBLE_EQ(document_->overridenDuration(), 10);
  // The stay-forever delay of 2 plus the out animation of 1.
  EXPECT_DOUBLE_EQ(document_->maxItemStopDuration(), 3);
  document_->setOverridenDuration(10.01);
  EXPECT_DOUBLE_EQ(document_->overridenDuration(), 10);
  // The earlier 10.01 was dropped, so this is measured against 10. A difference of 0.01 is ignored
  // and one of 0.02 is taken. Measured against 10.01 it would have been ignored as well.
  document_->setOverridenDuration(10.02);
  EXPECT_DOUBLE_EQ(document_->overridenDuration(), 10.02);
}

TEST_F(ProjectClockTest, LoadingFollowsItemReadinessWithATimeOutFiveSecondsAhead) {
  auto item = image("Movie");
  document_->addItem(item);
  EXPECT_EQ(document_->notReadyForPlaybackItems().size(), 1u);
  // Adding an item that is not ready does not start the loading state. That takes the item's
  // report below.
  EXPECT_EQ(document_->loadingStatus(), ProjectLoadingStatus::None);

  document_->itemReadyForPlaybackValueChangedTo(*item, false);
  EXPECT_EQ(document_->loadingStatus(), ProjectLoadingStatus::Loading);
  // The manual clock does not move between the two readings, so the time-out can be compared
  // exactly.
  EXPECT_DOUBLE_EQ(document_->loadingTimeout(), CVNCGProjectDocument::absoluteClockSeconds() + 5.0);
  item->setIsReadyForPlayback(true);
  EXPECT_EQ(document_->loadingStatus(), ProjectLoadingStatus::Loaded);
  // A negative time-out means that none is running.
  EXPECT_DOUBLE_EQ(document_->loadingTimeout(), -1.0);
  EXPECT_TRUE(document_->notReadyForPlaybackItems().empty());
  drainMainQueue();
  // The delegate hears of the statuses through the main queue, in order: 1 for loading, then 2 for
  // loaded.
  EXPECT_EQ(delegate_.loading, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(document_->projectLoadingStatus(), ProjectLoadingStatus::Loaded);
}

// An item whose media is missing.
class FailingItem : public items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::optional<std::string> errorDescription() const override { return "File 'a.mov' is missing"; }
  std::optional<std::string> warningDescription() const override { return "Slow disk"; }
};

TEST_F(ProjectClockTest, ErrorsAndWarningsAreLoggedInOneMessage) {
  document_->setCGCompositionRenderer(std::make_shared<EditorRenderer>());
  document_->logErrorsAndWarnings();
  // A project with nothing to report writes no heading either. The renderer has no output mode, so
  // there is no format to differ from.
  EXPECT_EQ(log_.linesWith("GRV: Errors or warnings for project"), 0u);

  document_->addItem(items::CVNCGItem::create<FailingItem>());
  // The item's texts reach the document's lists through the main queue, so they are read after it
  // has run.
  drainMainQueue();
  EXPECT_EQ(document_->errors(), std::vector<std::string>{"File 'a.mov' is missing"});
  EXPECT_TRUE(document_->hasWarnings());
  document_->logErrorsAndWarnings();
  // Error and warning stand in the same message. The warning's text begins with a line break,
  // which is part of what is matched.
  EXPECT_EQ(log_.linesWith(" - GRV: Error: File 'a.mov' is missing - GRV: Warning: \nSlow disk"), 1u);

  // Adds an output mode to the editor's renderer. The new project keeps its default format, which
  // differs from 1280 x 720, and that alone must bring the warning.
  struct OutputRenderer : EditorRenderer {
    std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode() const override {
      return pluginframework::CVNDisplayMode::displayModeWithWidth(1280, 1280, 720, 50, false);
    }
  };
  auto other = CVNCGProjectDocument::create();
  other->setCGCompositionRenderer(std::make_shared<OutputRenderer>());
  other->logErrorsAndWarnings();
  // The log is shared by the whole test and both projects are called 'Untitled', so the count
  // includes the message of the first one.
  EXPECT_EQ(log_.linesWith("GRV: Errors or warnings for project 'Untitled':"), 2u);
  EXPECT_EQ(log_.linesWith(" - GRV: Warning: The project uses a different format than the selected video output"),
            1u);
}

// A feed whose URL has not been downloaded yet is no error when its project
// starts; a feed without a URL, or one whose download failed, is.
TEST_F(ProjectClockTest, AFeedNotYetDownloadedIsNoErrorAsItsProjectStarts) {
  const struct {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> failure;
    // The text expected in the log, or null where the project must log nothing.
    const char* logged;
  } cases[] = {
      {"no URL", std::nullopt, std::nullopt, "' ' is not a valid URL"},
      {"not downloaded yet", "http://127.0.0.1:9/feed.xml", std::nullopt, nullptr},
      {"download failed", "http://127.0.0.1:9/feed.xml", "Connection refused", "Connection refused"},
  };
  for (const auto& c : cases) {
    auto project = CVNCGProjectDocument::create();
    project->setCGCompositionRenderer(std::make_shared<EditorRenderer>());
    auto feed = CVNCGWebFeedSource::create();
    feed->setUrl(c.url);
    if (c.failure) {
      // The failure is handed to the feed directly, with a parser made for the call, so the test
      // does not wait for a download.
      feed->feedParserDidFailWithError(*CVNFeedParser::create(),
                                       platform::Error("test", 1, *c.failure));
    }
    auto ticker = items::CVNCGItem::create<items::CVNCGDynamicTickerItem>();
    ticker->setSource(feed);
    project->addItem(ticker);
    drainMainQueue();
    // The log grows from case to case, so the new messages are counted against what was there
    // before this one.
    const std::size_t before = log_.linesWith("GRV: Errors or warnings for project");
    project->logErrorsAndWarnings();
    EXPECT_EQ(log_.linesWith("GRV: Errors or warnings for project"), before + (c.logged ? 1 : 0)) << c.name;
    if (c.logged) {
      EXPECT_EQ(log_.linesWith(c.logged), 1u) << c.name;
    }
  }
  // Checked again after the loop: neither of the cases with a URL may have added the message for a
  // missing one.
  EXPECT_EQ(log_.linesWith("is not a valid URL"), 1u);
}

// A renderer handed to the project before its output's format was set: the
// reset that follows the format gives every item the new one.
TEST_F(ProjectClockTest, ANewOutputFormatReachesEveryItem) {
  auto renderer = std::make_shared<EditorRenderer>();
  const ItemRef item = image("Drawn");
  document_->addItem(item);
  document_->setCGCompositionRenderer(renderer);
  // Changed after the project took the renderer, so project and item can learn of it through the
  // reset that follows.
  renderer->pixelFormat = platform::media::kPixelFormat422YpCbCr10;
  document_->resetProjectsForNewOutputSettings();
  EXPECT_EQ(document_->outputPixelFormat(), platform::media::kPixelFormat422YpCbCr10);
  EXPECT_EQ(item->renderer().outputPixelFormat(), platform::media::kPixelFormat422YpCbCr10);
}

}  // namespace
}  // namespace graphics::projects
