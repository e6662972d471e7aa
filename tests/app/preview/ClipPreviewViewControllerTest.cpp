// The clip preview pane over a scripted player view: what it shows for each
// kind of item, its keyboard, typed timecodes and in/out edits.

#include <gtest/gtest.h>

#include <fstream>

#include "app/preview/ClipPreviewViewController.h"
#include "app/preview/PlaylistClipPreviewItem.h"
#include "tests/app/preview/ClipPreviewFakes.h"
#include "tests/common/TemporaryDirectory.h"

namespace app {
namespace {

using clip_preview_fakes::FakeItem;
using clip_preview_fakes::FakePlayerView;
using clip_preview_fakes::RecordingControls;
using Field = ClipPreviewField;
using Control = ClipPreviewControl;

// Accepts every value and only notes it, which shows what the pane passes on before any check of
// its own could change it.
class RecordingDelegate final : public InOutInspectorViewControllerDelegate {
 public:
  bool setOutPointInSeconds(double seconds) override {
    outPoints.push_back(seconds);
    return true;
  }
  std::vector<double> outPoints;
};

// Each test gets a pane on a fake player and recording controls, with an item whose file exists.
// The pane is declared after the defaults and the controls it was given, so it is destroyed before
// them.
class ClipPreviewViewControllerTest : public testing::Test {
 protected:
  ClipPreviewViewControllerTest() {
    // A real file is needed, because the pane shows a clip whose file is missing as offline. Its
    // content does not matter, since the fake player never opens it.
    std::ofstream(folder_ / "clip.mov") << "x";
    auto owned = std::make_unique<FakePlayerView>();
    // The pane takes over ownership on the next line, so the plain pointer is taken first. It is
    // valid for as long as the pane lives.
    player = owned.get();
    pane = std::make_unique<ClipPreviewViewController>(std::move(owned), defaults);
    pane->loadView(&controls);
    item->url = folder_ / "clip.mov";
  }

  // A 10 s clip at 25 fps, shown with the player at `seconds`.
  void showClipAt(double seconds) {
    pane->setItem(item);
    // The time is set after the item, and the seeks are cleared last, so a test sees only the
    // seeks that it causes itself.
    player->setCurrentSeconds(seconds);
    player->seeks.clear();
  }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults{""};
  FakePlayerView* player = nullptr;
  RecordingControls controls;
  std::unique_ptr<ClipPreviewViewController> pane;
  std::shared_ptr<FakeItem> item = std::make_shared<FakeItem>();
};

TEST_F(ClipPreviewViewControllerTest, KeysSeekMarkAndPlayAsTheTableSays) {
  using Kind = ClipPreviewKey::Kind;
  enum class Then { Nothing, Seek, InPoint, BothCleared, Toggle, TypedInField };
  // The key lists its kind, its text, then shift and alt, as the case names show. All cases start
  // at 0.4 s with the in point at 2.0 and no out point. One frame is 0.04 s, giving 0.36 and 0.44;
  // one second back would be -0.6 and stops at 0; the last frame of the 10 s clip starts at 9.96.
  struct Case {
    const char* name;
    ClipPreviewKey key;
    // What the handler must return: false for a key that the pane leaves to others.
    bool taken;
    Then then;
    double seconds;  // the seek target or the in point
    bool backwards;
  } cases[] = {
      {"shift-left near the start stops at 0", {Kind::LeftArrow, "", true, false}, true, Then::Seek, 0.0, true},
      {"left: one frame back", {Kind::LeftArrow, "", false, false}, true, Then::Seek, 0.36, true},
      {"shift-right: one second on", {Kind::RightArrow, "", true, false}, true, Then::Seek, 1.4, false},
      {"right: one frame on", {Kind::RightArrow, "", false, false}, true, Then::Seek, 0.44, false},
      {"alt-left goes to the in point", {Kind::LeftArrow, "", false, true}, true, Then::Seek, 2.0, false},
      {"alt-right: no out point, one frame before the end", {Kind::RightArrow, "", false, true}, true, Then::Seek, 9.96, false},
      {"shift-I goes to the in point", {Kind::Character, "I", true, false}, true, Then::Seek, 2.0, false},
      {"i marks the in point", {Kind::Character, "i", false, false}, true, Then::InPoint, 0.4, false},
      {"alt-i clears the in point", {Kind::Character, "i", false, true}, true, Then::InPoint, -1.0, false},
      {"alt-x clears both", {Kind::Character, "x", false, true}, true, Then::BothCleared, 0, false},
      {"x without alt is not taken", {Kind::Character, "x", false, false}, false, Then::Nothing, 0, false},
      {"q is not taken", {Kind::Character, "q", false, false}, false, Then::Nothing, 0, false},
      {"space plays", {Kind::Character, " ", false, false}, true, Then::Toggle, 0, false},
      {"a digit goes to the playhead field", {Kind::Character, "5", false, false}, true, Then::TypedInField, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both points are set again for each case, because the cases that mark or clear would
    // otherwise carry over into the next one.
    item->in = 2.0;
    item->out = -1.0;
    showClipAt(0.4);
    // showClipAt() does not reset this count, so it is compared with its value before the key.
    const int toggles = player->toggles;
    controls.typedIntoPositionField.reset();

    EXPECT_EQ(pane->handleKeyDownWithEvent(c.key), c.taken);
    switch (c.then) {
      case Then::Seek:
        // An ASSERT, because the lines below read the first element.
        ASSERT_EQ(player->seeks.size(), 1u);
        EXPECT_NEAR(player->seeks[0].seconds, c.seconds, 1e-6);
        EXPECT_TRUE(player->seeks[0].precisely);
        // A target before the playhead at 0.4 s is expected to go backwards, as 0.36 does; 0.44
        // and 2.0 are not.
        EXPECT_EQ(player->seeks[0].backwards, c.backwards || c.seconds < 0.4);
        break;
      case Then::InPoint:
        EXPECT_NEAR(item->in, c.seconds, 1e-6);
        break;
      case Then::BothCleared:
        EXPECT_EQ(item->in, -1.0);
        EXPECT_EQ(item->out, -1.0);
        break;
      case Then::Toggle:
        EXPECT_EQ(player->toggles, toggles + 1);
        break;
      case Then::TypedInField:
        // The digit is passed on behind an equals sign. The typed entries in the next test show
        // that what follows that sign is what gets read, even after old text.
        EXPECT_EQ(controls.typedIntoPositionField, "=5");
        break;
      case Then::Nothing:
        EXPECT_TRUE(player->seeks.empty());
        EXPECT_EQ(item->in, 2.0);
        break;
    }
    // The same item set twice is not loaded again, so dropping it makes the next case start from a
    // fresh load.
    pane->setItem(nullptr);
  }
}

TEST_F(ClipPreviewViewControllerTest, TypedEntriesSetPointsAndSeek) {
  // At 25 fps "1:00" is one second and "=5" is five frames, 0.2 s. "-1:00" as an out point counts
  // back from the 10 s duration to 9, and "=+1:00" counts on from the playhead, 0.4 to 1.4.
  // "=1:00:00" is a whole minute, so it stops at the end, 10.
  struct Case {
    const char* name;
    Field field;
    const char* text;
    double in, out;        // item points after the entry
    // Empty where the entry must not move the player. A point that is accepted also seeks to its
    // new place.
    std::optional<double> seek;
  } cases[] = {
      {"absolute in point", Field::InPoint, "=00:00:02:00", 2.0, -1.0, 2.0},
      {"relative out point counts from the media duration", Field::OutPoint, "-1:00", -1.0, 9.0, 9.0},
      {"the shortcut's text after the old text", Field::CurrentPosition, "00:00:00:10=5", -1.0, -1.0, 0.2},
      {"a relative position counts from the playhead", Field::CurrentPosition, "00:00:00:10=+1:00", -1.0, -1.0, 1.4},
      {"a position past the end is clamped", Field::CurrentPosition, "=1:00:00", -1.0, -1.0, 10.0},
      {"bad text changes nothing", Field::InPoint, "1a", -1.0, -1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    item->in = -1.0;
    item->out = -1.0;
    showClipAt(0.4);
    // A marker that no timecode can equal, so the check further down can tell whether the field
    // was written again.
    controls.texts[c.field] = "typed";
    if (c.field == Field::InPoint) pane->inPointTextFieldAction(c.text);
    if (c.field == Field::OutPoint) pane->outPointTextFieldAction(c.text);
    if (c.field == Field::CurrentPosition) pane->currentPositionTextFieldAction(c.text);
    EXPECT_NEAR(item->in, c.in, 1e-6);
    EXPECT_NEAR(item->out, c.out, 1e-6);
    // Checks the count in both directions: the refused text must cause no seek, and an accepted
    // entry exactly one, which is then read by index.
    ASSERT_EQ(player->seeks.size(), c.seek ? 1u : 0u);
    if (c.seek) {
      EXPECT_NEAR(player->seeks[0].seconds, *c.seek, 1e-6);
    }
    if (c.field == Field::CurrentPosition) {
      // The field is left; the player's next position fills it.
      EXPECT_EQ(controls.paneFocused, 1);
      // The controls live through the whole loop, so the count goes back to 0 for the next
      // position case.
      controls.paneFocused = 0;
    } else {
      // Whatever happened, the field shows a timecode again.
      EXPECT_NE(controls.texts[c.field], "typed");
    }
    pane->setItem(nullptr);
  }
}

TEST_F(ClipPreviewViewControllerTest, AnOutPointBeforeTheInPointIsRefusedWithoutADelegate) {
  // With the in point at 4 and the playhead at 2, marking here would put the end before the start,
  // so the out point stays unset. The 6.0 set afterwards lies behind the in point and is accepted.
  item->in = 4.0;
  showClipAt(2.0);
  pane->markOutPoint();
  EXPECT_EQ(item->out, -1.0);
  pane->setOutPointInSeconds(6.0);
  EXPECT_EQ(item->out, 6.0);
  pane->clearOutPoint();
  EXPECT_EQ(item->out, -1.0);

  // The delegate checks its own values: the pane hands them over as they are.
  RecordingDelegate delegate;
  pane->setDelegate(&delegate);
  pane->markOutPoint();
  // The same 2.0 that was refused above now goes through, since with a delegate the pane leaves
  // the decision to it.
  EXPECT_EQ(delegate.outPoints, std::vector<double>{2.0});
  // The delegate is a local and the pane outlives it, so it is taken off before the test returns.
  pane->setDelegate(nullptr);
}

TEST_F(ClipPreviewViewControllerTest, AnInPointPastTheOutPointClearsTheOutPointFirst) {
  // Marking at 5 s would leave this out point behind the new start. Here the new in point wins and
  // the old out point is dropped, whereas an out point before the in point is itself refused.
  item->out = 3.0;
  showClipAt(5.0);
  pane->markInPoint();
  EXPECT_EQ(item->in, 5.0);
  EXPECT_EQ(item->out, -1.0);
}

TEST_F(ClipPreviewViewControllerTest, EachKindOfItemShowsItsStateAndEnablesItsControls) {
  // The flags after the error text say which controls must be enabled. Stills and live sources
  // have an editable duration in place of in and out points. The corrupt clip keeps the same
  // controls as a good one because its file is there, and differs only in the error and the absent
  // player view.
  struct Case {
    const char* name;
    std::int32_t type;
    bool fileThere, remote, comment, playable;
    const char* error;
    bool play, inOutFields, durationField, marks, go;
  } cases[] = {
      {"clip", 1, true, false, false, true, "", true, true, false, true, true},
      {"still", kClipPreviewStillImage, true, false, false, true, "", true, false, true, false, false},
      {"offline clip", 1, false, false, false, true, kMediaFileIsOfflineText, false, true, false, false, false},
      {"remote clip", 1, false, true, false, true, kMediaFileIsRemoteText, false, true, false, false, false},
      {"comment", 1, false, false, true, true, "", false, true, false, false, false},
      {"corrupt clip", 1, true, false, false, false, kMediaFileIsInvalidText, true, true, false, true, true},
      {"live source, none there", kClipPreviewLiveSource, false, false, false, false, kVoviInputNotConnectedText,
       true, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    item->type = c.type;
    item->remote = c.remote;
    item->comment = c.comment;
    // The missing name is never created in the folder, so it stands for an offline file. The
    // remote clip also lacks its file, yet must show the remote text rather than the offline one.
    item->url = folder_ / (c.fileThere ? "clip.mov" : "missing.mov");
    player->playable = c.playable;
    pane->setItem(item);
    EXPECT_EQ(controls.error, c.error);
    // This follows the playable flag alone: the offline clip still has a player view, the corrupt
    // clip has none.
    EXPECT_EQ(pane->playerView() != nullptr, c.playable);
    EXPECT_EQ(controls.enabled[Control::PlayPauseButton], c.play);
    EXPECT_EQ(controls.enabled[Control::InPointField], c.inOutFields);
    EXPECT_EQ(controls.enabled[Control::MediaDurationField], c.durationField);
    EXPECT_EQ(controls.enabled[Control::InPointMark], c.marks);
    EXPECT_EQ(controls.enabled[Control::OutPointGo], c.go);
    pane->setItem(nullptr);
    // A new item for each case, made after the pane has let go of the old one, so no points or
    // flags carry over.
    item = std::make_shared<FakeItem>();
  }
}

TEST_F(ClipPreviewViewControllerTest, AStreamShowsLoadingUntilItsSessionAnswers) {
  item->type = kClipPreviewNetworkStream;
  // Must be off before setItem(), or the handler would run inside that call and the loading state
  // would be over before it could be checked.
  player->loadsAtOnce = false;
  pane->setItem(item);
  EXPECT_EQ(controls.error, kLoadingStreamText);
  EXPECT_FALSE(controls.hidden[Control::LoadingIndicator]);
  EXPECT_TRUE(controls.hidden[Control::PlayPauseButton]);
  // Plays the session's answer: the completion handler runs here, and the text and the indicator
  // must be gone right after it.
  player->finishLoading();
  EXPECT_EQ(controls.error, "");
  EXPECT_TRUE(controls.hidden[Control::LoadingIndicator]);
  // No owner set a frame duration: the player keeps its own.
  EXPECT_TRUE(player->outputFrameDurations.empty());
}

TEST_F(ClipPreviewViewControllerTest, CountersCarryTheFirstTimecodeUnlessTheDefaultSaysNot) {
  player->firstFrame = 250;  // 10 s at 25 fps
  // One second into a clip that starts at 00:00:10:00, so its counter must read 00:00:11:00.
  item->in = 1.0;
  showClipAt(0.0);
  EXPECT_EQ(controls.texts[Field::CurrentPosition], "00:00:10:00");
  EXPECT_EQ(controls.texts[Field::InPoint], "00:00:11:00");
  EXPECT_EQ(controls.texts[Field::MediaDuration], "00:00:10:00");  // durations never carry it
  // Typed positions are read in the same terms.
  pane->currentPositionTextFieldAction("=00:00:12:00");
  ASSERT_EQ(player->seeks.size(), 1u);
  // The start timecode is taken off again: 12 s typed less the 10 s offset gives a seek to 2 s.
  EXPECT_NEAR(player->seeks[0].seconds, 2.0, 1e-6);

  // Only the default changes and the item is not set again, so the pane must watch this key and
  // redraw its counters on its own, in both directions.
  defaults.setObject(platform::Value(true), kIgnoreTCOffsetInInspectorKey);
  EXPECT_EQ(controls.texts[Field::InPoint], "00:00:01:00");
  defaults.setObject(platform::Value(false), kIgnoreTCOffsetInInspectorKey);
  EXPECT_EQ(controls.texts[Field::InPoint], "00:00:11:00");
}

TEST_F(ClipPreviewViewControllerTest, TheSameItemAgainIsNotReloadedAndItsChangesShowAtOnce) {
  pane->setItem(item);
  pane->setItem(item);
  EXPECT_EQ(player->loads.size(), 1u);
  item->in = 3.0;
  // Writing the field above tells nobody. This call sends the change, under a key that the item
  // lists as affecting its duration, and the counter must follow without another load.
  item->observers.didChangeValueForKey("inPointInSeconds", platform::Value(-1.0), platform::Value(3.0));
  EXPECT_EQ(controls.texts[Field::InPoint], "00:00:03:00");
}

TEST_F(ClipPreviewViewControllerTest, HidingTheWindowPausesAndTypingInThePlayheadPauses) {
  showClipAt(1.0);
  player->currentRate = 1.0F;
  pane->windowVisibilityChanged(false);
  EXPECT_EQ(player->currentRate, 0.0F);
  // Showing the window again must not resume playback: the rate stays at 0.
  pane->windowVisibilityChanged(true);
  EXPECT_EQ(player->currentRate, 0.0F);

  player->currentRate = 1.0F;
  pane->playHeadTextFieldDidBecomeFirstResponder();
  // One toggle in total also shows that hiding the window paused through the rate and not through
  // a toggle. The fake does not change its rate on a toggle, so the count is what is checked.
  EXPECT_EQ(player->toggles, 1);
}

TEST_F(ClipPreviewViewControllerTest, ScrubbingSeeksRoughlyWhileDraggingAndPreciselyAtTheEnd) {
  showClipAt(5.0);
  pane->positionSliderChanged(1.0);  // not dragging: the slider only follows the player
  EXPECT_TRUE(player->seeks.empty());
  pane->startedScrubbingTimelineAtPosition(4.0);
  pane->positionSliderChanged(3.0);
  pane->stoppedScrubbingTimelineAtPosition(3.5);
  // One seek each for the start, the move and the end of the drag. The first two are rough so that
  // dragging stays quick, and only the last, at 3.5, is precise.
  ASSERT_EQ(player->seeks.size(), 3u);
  EXPECT_FALSE(player->seeks[0].precisely);
  EXPECT_TRUE(player->seeks[0].backwards);  // earlier than the playhead
  EXPECT_FALSE(player->seeks[1].precisely);
  EXPECT_TRUE(player->seeks[2].precisely);
  EXPECT_FALSE(pane->isTrackingPositionSlider());
}

// The other tests use a fake item; this one puts the real adapter between the pane and a playlist
// item, and checks that edits pass through it both ways.
TEST(PlaylistClipPreviewItemTest, APlaylistItemIsPreviewedFromItsFileWithItsPoints) {
  testing_support::TemporaryDirectory folder;
  std::ofstream(folder / "a.mov") << "x";
  auto playlistItem = std::make_shared<nodes::PlaylistItem>();
  playlistItem->update([&](nodes::PlaylistItemFields& f) {
    f.absolutePathToMediaItem = (folder / "a.mov").string();
    f.mediaItemDurationInSeconds = 8.0;
    f.framesPerSecond = 25.0;
  });
  platform::UserDefaults defaults{""};
  auto owned = std::make_unique<FakePlayerView>();
  // Taken before the pointer moves into the pane, which then owns the player and keeps it alive to
  // the end of the test.
  FakePlayerView& player = *owned;
  ClipPreviewViewController pane(std::move(owned), defaults);
  RecordingControls controls;
  pane.loadView(&controls);
  pane.setItem(std::make_shared<PlaylistClipPreviewItem>(playlistItem, defaults));

  // The plain path, without the "source:" prefix, shows that the item was loaded as a file, and
  // exactly once.
  EXPECT_EQ(player.loads, std::vector<std::string>{(folder / "a.mov").string()});
  player.setCurrentSeconds(2.0);
  pane.markInPoint();
  // The mark is read from the playlist item itself, so the adapter must write through to it rather
  // than keep a copy.
  EXPECT_EQ(playlistItem->inPointInSeconds(), 2.0);
  playlistItem->setOutPointInSeconds(6.0);  // changed elsewhere: the counters follow
  EXPECT_EQ(controls.texts[Field::OutPoint], "00:00:06:00");
  // The length between the points follows as well: 6 s less the 2 s marked above is 4 s.
  EXPECT_EQ(controls.texts[Field::InOutDuration], "00:00:04:00");
}

}  // namespace
}  // namespace app
