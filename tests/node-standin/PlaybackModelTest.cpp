/*
 * Drives a PlaybackModel through its transport, mode and playlist calls and checks the snapshots
 * it hands back. Time comes from a manual clock installed before the model is made, so a test
 * plays a clip by advancing the clock and then asking for a snapshot. No test sleeps or runs a
 * thread. A typical test loads entries, sets the modes, starts a clip, moves the clock and
 * compares status word, clip ID and position. Two tests are tables that make a new model for each
 * row while the clock simply runs on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "node-standin/playback/PlaybackModel.h"
#include "platform/dispatch/Clock.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

// Sets just the ID, the length and the end behaviour; the other fields keep their defaults. The
// entry is shared as const, so a test can't change it once the model has it.
SharedPlaylistEntry modelEntry(std::string id, double seconds, ClipEndBehaviour behaviour = ClipEndBehaviour::Normal) {
  PlaylistEntry result;
  result.playbackUniqueID = std::move(id);
  result.durationInSeconds = seconds;
  result.endBehaviour = behaviour;
  return std::make_shared<const PlaylistEntry>(std::move(result));
}

class PlaybackModelTest : public ::testing::Test {
 protected:
  // Replaces whatever model is there, so a table test may call it again to start a row without the
  // previous row's playlist or modes.
  void SetUp() override { model_.emplace(); }

  // Leaves the model initialized and stopped with the entries listed. Entries may be appended
  // before initialize(), as the first test also does.
  void load(std::vector<SharedPlaylistEntry> entries) {
    model_->appendEntries(std::move(entries));
    model_->initialize();
  }

  PlaybackSnapshot now() { return model_->snapshot(); }

  // The order of these members matters: the override refers to the clock, and both must outlive
  // the model, which is destroyed first.
  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
  std::optional<PlaybackModel> model_;  // made after the clock is installed
};

TEST_F(PlaybackModelTest, RefusesTransportUntilInitialized) {
  model_->appendEntries({modelEntry("A", 4)});
  EXPECT_EQ(now().status, PlaybackStatus::NotInitialized);
  const platform::Status refused = model_->playItem(std::string("A"), 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(kPlaybackErrorDomain, PlaybackErrorCode::NotInitialized));
  EXPECT_FALSE(model_->pause().ok());

  model_->initialize();
  EXPECT_EQ(now().status, PlaybackStatus::Stopped);
  EXPECT_TRUE(model_->playItem(std::string("A"), 0).ok());
  // Closing while A is playing needs no stop first and takes the model back to the status it had
  // before initialize().
  model_->close();
  EXPECT_EQ(now().status, PlaybackStatus::NotInitialized);
  EXPECT_EQ(statusWord(PlaybackStatus::NotInitialized), "NOT_INITIALIZED");
}

TEST_F(PlaybackModelTest, PositionFollowsTheClockWhilePlayingOnly) {
  load({modelEntry("A", 10), modelEntry("B", 10)});
  ASSERT_TRUE(model_->playItem(std::string("B"), 2.5).ok());
  clock_.advance(1500ms);
  PlaybackSnapshot snapshot = now();
  EXPECT_EQ(statusWord(snapshot.status), "PLAYING");
  EXPECT_EQ(snapshot.clipPlaybackUniqueID, "B");
  // 2.5 s start offset plus 1.5 s on the clock.
  EXPECT_DOUBLE_EQ(snapshot.position, 4.0);
  EXPECT_EQ(snapshot.lockedClips, std::vector<std::string>{"B"});

  ASSERT_TRUE(model_->pause().ok());
  // These 5 s must not count, neither now nor after the resume: 4.0 plus the 1 s played later
  // gives 5.0, not 10.0.
  clock_.advance(5s);
  EXPECT_EQ(statusWord(now().status), "PAUSED");
  EXPECT_DOUBLE_EQ(now().position, 4.0);

  ASSERT_TRUE(model_->resume().ok());
  clock_.advance(1s);
  EXPECT_DOUBLE_EQ(now().position, 5.0);

  ASSERT_TRUE(model_->stop().ok());
  snapshot = now();
  EXPECT_EQ(statusWord(snapshot.status), "STOPPED");
  // A stop keeps the clip named as the current one but gives up its lock.
  EXPECT_EQ(snapshot.clipPlaybackUniqueID, "B");
  EXPECT_TRUE(snapshot.lockedClips.empty());
}

TEST_F(PlaybackModelTest, CuedClipWaitsThenPlaysFromItsOffset) {
  load({modelEntry("A", 10), modelEntry("B", 10)});
  ASSERT_TRUE(model_->cueItem(std::string("B"), 3).ok());
  clock_.advance(4s);
  EXPECT_EQ(statusWord(now().status), "CUED");
  EXPECT_DOUBLE_EQ(now().position, 3.0);
  // The 0 passed here doesn't override the cued offset: B starts at 3 and stands at 4.0 one second
  // later. The 4 s spent waiting in the cue don't count either.
  ASSERT_TRUE(model_->playItem(std::nullopt, 0).ok());  // "pbplayitem" without a clip starts what is cued
  clock_.advance(1s);
  EXPECT_EQ(now().clipPlaybackUniqueID, "B");
  EXPECT_DOUBLE_EQ(now().position, 4.0);
}

// What happens when clip A (2 s) ends, 0.5 s after its end, by its end
// behaviour and the playlist's modes.
TEST_F(PlaybackModelTest, ClipEndFollowsEndBehaviourAndModes) {
  struct Case {
    const char* name;
    ClipEndBehaviour behaviour;
    bool chain, loop, cue;
    bool lastEntry;  // A is the last entry of the playlist
    const char* status;
    const char* clip;
    double position;
  } cases[] = {
      {"chain runs on", ClipEndBehaviour::Chain, false, false, false, false, "PLAYING", "B", 0.5},
      {"normal in chain mode runs on", ClipEndBehaviour::Normal, true, false, false, false, "PLAYING", "B", 0.5},
      {"normal without chain mode stops", ClipEndBehaviour::Normal, false, false, false, false, "STOPPED", "A", 2.0},
      {"normal in cue mode stops", ClipEndBehaviour::Normal, true, false, true, false, "STOPPED", "A", 2.0},
      {"chain in cue mode still runs on", ClipEndBehaviour::Chain, false, false, true, false, "PLAYING", "B", 0.5},
      {"loop restarts the clip", ClipEndBehaviour::Loop, true, false, false, false, "PLAYING", "A", 0.5},
      {"hold last frame stops", ClipEndBehaviour::HoldLastFrame, true, true, false, false, "STOPPED", "A", 2.0},
      {"stop at end stops", ClipEndBehaviour::StopAtEnd, true, true, false, false, "STOPPED", "A", 2.0},
      {"last clip stops without loop mode", ClipEndBehaviour::Chain, true, false, false, true, "STOPPED", "A", 2.0},
      {"last clip wraps in loop mode", ClipEndBehaviour::Chain, true, true, false, true, "PLAYING", "Z", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model per case keeps modes and entries from leaking into the next one.
    model_.emplace();
    std::vector<SharedPlaylistEntry> entries;
    // As the last entry, A gets Z in front of it, so a wrap to the start shows up as Z and can't
    // be mistaken for A looping on itself.
    if (c.lastEntry) entries.push_back(modelEntry("Z", 5));
    entries.push_back(modelEntry("A", 2, c.behaviour));
    if (!c.lastEntry) entries.push_back(modelEntry("B", 5));
    load(std::move(entries));
    model_->setChainMode(c.chain);
    model_->setLoopMode(c.loop);
    model_->setCueMode(c.cue);
    ASSERT_TRUE(model_->playItem(std::string("A"), 0).ok());
    // A lasts 2 s, so a case that runs on stands 0.5 s into the next turn or clip, and a case that
    // stops stays at 2.0, the clip's end.
    clock_.advance(2500ms);
    const PlaybackSnapshot snapshot = now();
    EXPECT_EQ(statusWord(snapshot.status), c.status);
    EXPECT_EQ(snapshot.clipPlaybackUniqueID, c.clip);
    EXPECT_DOUBLE_EQ(snapshot.position, c.position);
  }
}

TEST_F(PlaybackModelTest, LongRunsCrossSeveralClipsInOneStep) {
  load({modelEntry("A", 1, ClipEndBehaviour::Chain), modelEntry("B", 2, ClipEndBehaviour::Chain),
        modelEntry("C", 1.5, ClipEndBehaviour::Loop)});
  ASSERT_TRUE(model_->playItem(std::string("A"), 0).ok());
  // That is 153.75 s in all. A and B take 3 s, and the remaining 150.75 s are 100 turns of C's 1.5
  // s plus 0.75 s. The tolerance allows for rounding over so many turns.
  clock_.advance(3500ms + 100 * 1500ms + 250ms);  // A, B, C once, then a hundred more turns of C
  EXPECT_EQ(now().clipPlaybackUniqueID, "C");
  EXPECT_NEAR(now().position, 0.75, 1e-9);
}

TEST_F(PlaybackModelTest, LoopOfEmptyEntriesStopsInsteadOfSpinning) {
  load({modelEntry("A", 0, ClipEndBehaviour::Chain), modelEntry("B", 0, ClipEndBehaviour::Chain)});
  // With loop mode on, chaining through entries of no length uses up no time, so a model that
  // merely followed the chain would never return from the snapshot.
  model_->setLoopMode(true);
  ASSERT_TRUE(model_->playItem(std::string("A"), 0).ok());
  clock_.advance(1s);
  EXPECT_EQ(statusWord(now().status), "STOPPED");
}

TEST_F(PlaybackModelTest, SkipToNextPlaysOnOrCuesAndWrapsOnlyInLoopMode) {
  load({modelEntry("A", 10), modelEntry("B", 10)});
  ASSERT_TRUE(model_->playItem(std::string("A"), 4).ok());
  ASSERT_TRUE(model_->skipToNext().ok());
  EXPECT_EQ(statusWord(now().status), "PLAYING");
  EXPECT_EQ(now().clipPlaybackUniqueID, "B");
  EXPECT_DOUBLE_EQ(now().position, 0.0);

  ASSERT_TRUE(model_->skipToNext().ok());  // past the last entry without loop mode
  EXPECT_EQ(statusWord(now().status), "STOPPED");

  model_->setLoopMode(true);
  // Pausing the stopped model succeeds, and the skip that follows cues the next clip instead of
  // playing it. With loop mode now on, the entry after B is A.
  ASSERT_TRUE(model_->pause().ok());
  ASSERT_TRUE(model_->skipToNext().ok());
  EXPECT_EQ(statusWord(now().status), "CUED");
  EXPECT_EQ(now().clipPlaybackUniqueID, "A");
}

TEST_F(PlaybackModelTest, PlaylistEditsKeepTheCurrentClip) {
  load({modelEntry("A", 10), modelEntry("B", 10), modelEntry("C", 10)});
  const std::uint64_t before = model_->playlistChangeNumber();
  ASSERT_TRUE(model_->playItem(std::string("B"), 1).ok());
  ASSERT_TRUE(model_->insertEntry(0, modelEntry("N", 3)).ok());
  // The list goes from A B C to N A B C and then N A B, so B moves from index 1 to 2 while it
  // plays.
  ASSERT_TRUE(model_->removeEntry(3).ok());
  EXPECT_EQ(now().clipIndex, std::optional<std::size_t>(2));
  EXPECT_EQ(now().clipPlaybackUniqueID, "B");
  EXPECT_FALSE(model_->insertEntry(9, modelEntry("X", 1)).ok());
  EXPECT_FALSE(model_->removeEntry(3).ok());
  // The two edits that succeeded count one each; starting B and the two refused out-of-range edits
  // leave the number alone.
  EXPECT_EQ(model_->playlistChangeNumber(), before + 2);
}

// One edit to the playlist A B C D and what the snapshot must show afterwards. B has 9 s left when
// the edit is made, so 8 s more leaves it at 9, and 9.5 s more is 0.5 s past its end.
struct PlaceRow {
  const char* name;
  std::function<void(PlaybackModel&)> edit;  // while B plays, 1 s into its 10 s, chained
  std::chrono::milliseconds then;            // time played on after the edit
  const char* word;
  const char* clip;
  double position;
};

// The clip on air whose row is deleted plays on to its end, then the entry
// now at its place, however the rows around it were edited meanwhile.
TEST_F(PlaybackModelTest, AClipWhoseRowIsDeletedPlaysOnThenTheEntryAtItsPlace) {
  // A failed assertion returns from this lambda alone, so the row still goes on to its own checks.
  const auto remove = [](PlaybackModel& m, std::size_t index) { ASSERT_TRUE(m.removeEntry(index).ok()); };
  const PlaceRow rows[] = {
      {"deleted: it plays on", [&](PlaybackModel& m) { remove(m, 1); }, 8s, "PLAYING", "B", 9},
      {"deleted: then the entry after it", [&](PlaybackModel& m) { remove(m, 1); }, 9500ms, "PLAYING", "C", 0.5},
      {"rows before and after it deleted and inserted",
       [&](PlaybackModel& m) {
         remove(m, 1);                                            // A C D
         ASSERT_TRUE(m.insertEntry(0, modelEntry("N", 5)).ok());  // N A C D
         remove(m, 2);                                            // N A D
         ASSERT_TRUE(m.insertEntry(2, modelEntry("X", 5)).ok());  // N A X D: X at its place
       },
       9500ms, "PLAYING", "X", 0.5},
      {"deleted with every row after it", [&](PlaybackModel& m) { for (int i = 0; i < 3; ++i) remove(m, 1); }, 9500ms,
       "STOPPED", "B", 10},
      {"deleted with every row after it, in loop mode",
       [&](PlaybackModel& m) {
         m.setLoopMode(true);
         // Removing index 1 three times takes B, C and D in turn and leaves A. Nothing is at B's
         // place any more, so loop mode wraps to A.
         for (int i = 0; i < 3; ++i) remove(m, 1);
       },
       9500ms, "PLAYING", "A", 0.5},
      {"deleted, then chaining off: it stops at its end",
       [&](PlaybackModel& m) {
         remove(m, 1);
         // Chaining is judged when the clip ends, not when its row is deleted.
         m.setChainMode(false);
       },
       9500ms, "STOPPED", "B", 10},
      {"deleted, then a skip", [&](PlaybackModel& m) {
         remove(m, 1);
         // C has moved up into B's place, so the skip must land on C and not step over it to D.
         ASSERT_TRUE(m.skipToNext().ok());
       },
       0ms, "PLAYING", "C", 0},
      {"the playlist cleared and loaded again: nothing follows it",
       [&](PlaybackModel& m) {
         // Clearing drops B's place as well, so X is not taken for its successor even though it is
         // now the first entry.
         m.clearAll();
         m.appendEntries({modelEntry("X", 5)});
       },
       9500ms, "STOPPED", "B", 10},
  };
  for (const PlaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    load({modelEntry("A", 10), modelEntry("B", 10), modelEntry("C", 10), modelEntry("D", 10)});
    model_->setChainMode(true);
    ASSERT_TRUE(model_->playItem(std::string("B"), 1).ok());
    row.edit(*model_);
    clock_.advance(row.then);
    const PlaybackSnapshot snapshot = now();
    EXPECT_EQ(statusWord(snapshot.status), row.word);
    EXPECT_EQ(snapshot.clipPlaybackUniqueID, row.clip);
    EXPECT_DOUBLE_EQ(snapshot.position, row.position);
  }
}

}  // namespace
}  // namespace standin
