// The playlist played through a fake engine: which engine calls each command
// makes, what the host answers when the engine asks for items, how edits
// reach items the engine holds, and how the engine's reports read as status.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/transitions/CVNTransitionsManager.h"
#include "node-standin/attributes/GraphicsClipAttributes.h"
#include "node-standin/engine/EngineHost.h"
#include "node-standin/engine/EngineItemDictionary.h"
#include "node-standin/engine/EngineTransport.h"
#include "node-standin/playback/PlaybackModel.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using platform::Value;

// Records each call as text; refuses startPlayback when told to.
class FakeEngine final : public PlayoutEngine {
 public:
  bool startPlayback() override { return record("startPlayback"), !refuseStart; }
  void pausePlayback(bool pause) override { record(pause ? "pausePlayback(YES)" : "pausePlayback(NO)"); }
  bool stopPlayback() override { return record("stopPlayback"), true; }
  bool forceNextItem() override { return record("forceNextItem"), true; }
  void claimNextItem() override { record("claimNextItem"); }
  std::optional<platform::Dictionary> currentItem() override { return onAir; }
  bool setCurrentItemTime(double seconds) override {
    if (itemTime) itemTime->elapsedSeconds = seconds;
    return record("setCurrentItemTime(" + std::to_string(static_cast<int>(seconds * 10)) + "/10)"), true;
  }
  std::optional<ItemTime> currentItemTime() override { return itemTime; }
  void updateItemWithUniqueID(const std::string& uniqueID, const platform::Dictionary& attributes,
                              UpdateCompletion) override {
    std::string text = "update(" + uniqueID;
    for (const auto& [key, value] : attributes) {
      text += " " + key + "=" + (value.isNumber() ? std::to_string(value.realOr(-1)) : value.describe());
    }
    record(text + ")");
  }

  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  bool refuseStart = false;
  std::optional<ItemTime> itemTime;  // none: the engine has no current item
  std::optional<platform::Dictionary> onAir;  // the current item

 private:
  void record(std::string call) { calls.push_back(std::move(call)); }
};

PlaylistEntry entry(const std::string& id, const char* endBehaviour = "Normal", platform::Dictionary extra = {}) {
  PlaylistEntry result;
  result.playbackUniqueID = id;
  result.durationInSeconds = 2;
  result.endBehaviour = clipEndBehaviourNamed(endBehaviour);
  result.clipInfo = {{"clipInfoAbsolutePathToMediaItem", Value("/media/" + id + ".mov")},
                     {"clipInfoDisplayName", Value(id)}};
  for (auto& [key, value] : extra) result.clipInfo[key] = std::move(value);
  return result;
}

SharedPlaylistEntry shared(PlaylistEntry entry) { return std::make_shared<const PlaylistEntry>(std::move(entry)); }

// The clips' transition attributes over the node's built-in transitions, as the node sets them up.
class TransitionSettings {
 public:
  TransitionSettings() {
    EXPECT_TRUE(transitions_.loadTransitionsFromPropertyListAtURL(
        std::filesystem::path(VZ_STANDIN_BUNDLE) / "DefaultTransitions.plist", nullptr, nullptr));
    attributes_.setGroup(ClipAttributeList::Group::Transition, transitionClipAttributes(transitions_));
  }
  const ClipAttributeSettings& settings() const { return settings_; }

 private:
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  engine::CVNTransitionsManager transitions_{&defaults_, platform::NotificationCenter::defaultCenter()};
  ClipAttributeList attributes_;
  ClipAttributeSettings settings_{attributes_, transitions_};
};

class EngineTransportTest : public ::testing::Test {
 protected:
  // Also starts each row of a table afresh.
  void SetUp() override {
    model_.reset();
    items_.emplace();
    board_.emplace();
    engine_ = FakeEngine();
    log_.clear();
    lastAnswer_.reset();
    answers_.clear();
    model_.emplace([this](const Playlist& playlist) {
      return std::make_unique<EngineTransport>(
          playlist, EngineTransport::Parts{engine_, *items_, *board_, [this](const std::string& line) {
                                             log_.push_back(line);
                                           }});
    });
  }

  void load(const std::vector<PlaylistEntry>& entries) {
    std::vector<SharedPlaylistEntry> shares;
    for (const PlaylistEntry& entry : entries) shares.push_back(shared(entry));
    model_->appendEntries(std::move(shares));
    model_->initialize();
    engine_.takeCalls();
  }
  // The engine reports `status` with `currentID` on air (none: no current
  // item), the item it was last given for it, `remaining` seconds of it left.
  void report(std::int32_t status, const std::string& currentID = "", double elapsed = 0, double remaining = 1) {
    engine_.onAir.reset();
    if (currentID.empty()) return board_->itemsOrStatusChanged(status, nullptr, nullptr);
    platform::Dictionary item{{"playlistItemUniqueID", Value(currentID)}};
    if (const auto given = answers_.find(currentID); given != answers_.end()) item = given->second;
    item["elapsedTime"] = Value(elapsed);
    item["remainingTime"] = Value(remaining);
    item["itemDuration"] = Value(2.0);
    engine_.onAir = item;
    board_->itemsOrStatusChanged(status, &item, nullptr);
  }
  // What the engine would be given when it asks after its item last given for
  // `afterID` with `onAir` as its current item.
  EngineItemAnswer askWhileOnAir(const std::string& afterID, const std::optional<platform::Dictionary>& onAir,
                                 bool becauseOfError = false) {
    std::optional<std::int64_t> afterNumber;
    if (const auto given = answers_.find(afterID); given != answers_.end())
      afterNumber = Value(given->second)[kEngineItemAnswerNumberKey].integer();
    EngineItemAnswer answer = items_->nextItemAfter(afterID.empty() ? nullptr : &afterID, becauseOfError,
                                                    onAir ? &*onAir : nullptr, afterNumber);
    if (answer.item) {
      lastAnswer_ = answer.item;
      answers_[idOf(answer)] = *answer.item;
    }
    return answer;
  }
  // As above, the engine having put its last answer on air before it asks again.
  EngineItemAnswer ask(const std::string& afterID = "", bool becauseOfError = false) {
    const std::optional<platform::Dictionary> onAir = lastAnswer_;
    return askWhileOnAir(afterID, onAir, becauseOfError);
  }
  static std::string idOf(const EngineItemAnswer& answer) {
    return answer.item ? Value(*answer.item)["playlistItemUniqueID"].stringOr("?") : "";
  }
  std::string word() { return std::string(statusWord(model_->snapshot().status)); }

  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
  FakeEngine engine_;
  const TransitionSettings transitions_;  // outlives the items given them
  std::optional<EngineItemSource> items_;
  std::optional<EngineStatusBoard> board_;
  std::vector<std::string> log_;
  std::optional<PlaybackModel> model_;
  std::optional<platform::Dictionary> lastAnswer_;
  std::map<std::string, platform::Dictionary> answers_;  // the last given for each entry
};

struct CommandRow {
  const char* name;
  std::int32_t engineStatus;  // reported before the command
  const char* currentID;      // on air before the command; "" none
  std::function<platform::Status(PlaybackModel&)> command;
  std::vector<std::string> calls;
  const char* answeredID;  // what the engine is then given to play; "" nothing new
  double startPosition;
};

TEST_F(EngineTransportTest, CommandsBecomeEngineCallsAndPendingStarts) {
  const CommandRow rows[] = {
      {"pbplayitem B 1.5", kEngineStatusStopped, "", [](PlaybackModel& m) { return m.playItem("B", 1.5); },
       {"startPlayback"}, "B", 1.5},
      {"pbcueitem B 2", kEngineStatusPlaying, "A", [](PlaybackModel& m) { return m.cueItem("B", 2); },
       {"pausePlayback(YES)", "forceNextItem"}, "B", 2},
      {"pbcue", kEngineStatusStopped, "B", [](PlaybackModel& m) { return m.cueItem(std::nullopt, 5); },
       {"pausePlayback(YES)", "forceNextItem"}, "B", 0},
      {"pbplay while paused", kEngineStatusPaused, "A", [](PlaybackModel& m) { return m.resume(); },
       {"pausePlayback(NO)"}, "", 0},
      {"pbplay while cued", kEngineStatusHoldFirstFrame, "A", [](PlaybackModel& m) { return m.resume(); },
       {"pausePlayback(NO)"}, "", 0},
      {"pbplay while stopped", kEngineStatusStopped, "B", [](PlaybackModel& m) { return m.resume(); },
       {"startPlayback"}, "B", 0},
      {"pbplay while playing", kEngineStatusPlaying, "A", [](PlaybackModel& m) { return m.resume(); }, {}, "", 0},
      {"pbpause while playing", kEngineStatusPlaying, "A", [](PlaybackModel& m) { return m.pause(); },
       {"pausePlayback(YES)"}, "", 0},
      {"pbpause while stopped", kEngineStatusStopped, "A", [](PlaybackModel& m) { return m.pause(); }, {}, "", 0},
      {"pbstop", kEngineStatusPlaying, "A", [](PlaybackModel& m) { return m.stop(); }, {"stopPlayback"}, "", 0},
      {"pbskiptonext while playing", kEngineStatusPlaying, "A", [](PlaybackModel& m) { return m.skipToNext(); },
       {"forceNextItem"}, "B", 0},
      {"pbskiptonext while paused", kEngineStatusPaused, "A", [](PlaybackModel& m) { return m.skipToNext(); },
       {"pausePlayback(YES)", "forceNextItem"}, "B", 0},
      {"pbskiptonext past the last", kEngineStatusPlaying, "C", [](PlaybackModel& m) { return m.skipToNext(); },
       {"stopPlayback"}, "", 0},
      {"pbscrubtotime 1.5", kEngineStatusPaused, "A", [](PlaybackModel& m) { return m.scrubToTime(1.5); },
       {"setCurrentItemTime(15/10)"}, "", 0},
      // The engine pauses to scrub; the clip plays on from there.
      {"pbscrubtotime while playing", kEngineStatusPlaying, "A", [](PlaybackModel& m) { return m.scrubToTime(1.5); },
       {"setCurrentItemTime(15/10)", "pausePlayback(NO)"}, "", 0},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    load({entry("A"), entry("B"), entry("C")});
    report(row.engineStatus, row.currentID);
    ASSERT_TRUE(row.command(*model_).ok());
    EXPECT_EQ(engine_.takeCalls(), row.calls);
    const EngineItemAnswer answer = ask(row.currentID);
    if (*row.answeredID == '\0') continue;
    EXPECT_EQ(idOf(answer), row.answeredID);
    EXPECT_EQ(Value(*answer.item)["itemStartPosition"].realOr(-1), row.startPosition);
  }
}

TEST_F(EngineTransportTest, RefusesCommandsAsTheProtocolDoesWithoutCallingTheEngine) {
  model_->appendEntries({shared(entry("A"))});
  EXPECT_FALSE(model_->playItem("A", 0).ok()) << "not initialized";
  model_->initialize();
  EXPECT_FALSE(model_->playItem("Z", 0).ok()) << "unknown clip";
  EXPECT_FALSE(model_->scrubToTime(1).ok()) << "no clip current";
  EXPECT_TRUE(engine_.takeCalls().empty());
  EXPECT_EQ(ask().noItemReason, "nothing was started");
}

struct AnswerRow {
  bool chainMode, cueMode, loopMode;
  const char* afterID;
  const char* nextID;  // "" none
  const char* reasonPart;
};

TEST_F(EngineTransportTest, AnswersTheEntryAfterByEndBehaviourAndModes) {
  const AnswerRow rows[] = {
      {true, false, false, "A", "B", ""},
      {false, false, false, "A", "", "ends unchained"},
      {true, true, false, "A", "", "ends unchained"},
      {false, false, false, "C", "D", ""},
      {false, false, false, "D", "D", ""},
      {true, false, false, "E", "", "stops at its end"},
      {true, false, false, "F", "", "holds its last frame"},
      {false, false, false, "G", "", "end of the playlist"},
      {false, false, true, "G", "A", ""},
      {true, false, false, "gone", "", "left the playlist"},
  };
  load({entry("A"), entry("B"), entry("C", "Chain"), entry("D", "Loop"), entry("E", "Stop At End"),
        entry("F", "Hold Last Frame"), entry("G", "Chain")});
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(std::string("after ") + row.afterID + (row.chainMode ? " chain" : "") + (row.cueMode ? " cue" : "") +
                 (row.loopMode ? " loop" : ""));
    model_->setChainMode(row.chainMode);
    model_->setCueMode(row.cueMode);
    model_->setLoopMode(row.loopMode);
    const EngineItemAnswer answer = ask(row.afterID);
    EXPECT_EQ(idOf(answer), row.nextID);
    if (!answer.item) {
      EXPECT_NE(answer.noItemReason.find(row.reasonPart), std::string::npos) << answer.noItemReason;
    }
  }
}

TEST_F(EngineTransportTest, ItemDictionaryCarriesTheEntrysKeys) {
  Playlist playlist;
  playlist.chainMode = true;
  const PlaylistEntry flagged = entry("B", "Normal",
                                      {{"clipInfoHasInPoint", Value(true)},
                                       {"clipInfoInPointInSeconds", Value(0.4)},
                                       {"clipInfoHasOutPoint", Value(true)},
                                       {"clipInfoOutPointInSeconds", Value(1.6)},
                                       {"clipInfoAttributes", Value(platform::Dictionary{{"Audio Volume", Value("0.5")}})}});
  const Value item(engineItemForEntry(flagged, playlist, 0.2));
  EXPECT_EQ(item["itemURL"].stringOr(""), "/media/B.mov");
  EXPECT_EQ(item["itemDisplayName"].stringOr(""), "B");
  EXPECT_EQ(item["playlistItemUniqueID"].stringOr(""), "B");
  EXPECT_DOUBLE_EQ(item["itemInPoint"].realOr(-1), 0.4);
  EXPECT_DOUBLE_EQ(item["itemOutPoint"].realOr(-1), 1.6);
  EXPECT_DOUBLE_EQ(item["itemStartPosition"].realOr(-1), 0.2);
  EXPECT_DOUBLE_EQ(item["itemOutputVolume"].realOr(-1), 0.5);
  EXPECT_EQ(item["itemEndBehaviour"].integerOr(-1), kEngineEndNormal);

  const Value plain(engineItemForEntry(entry("A"), Playlist{}, 0));
  EXPECT_TRUE(plain["itemInPoint"].isNone()) << "points count only when flagged";
  EXPECT_TRUE(plain["itemOutPoint"].isNone());
  EXPECT_TRUE(plain["itemOutputVolume"].isNone());
  EXPECT_EQ(plain["itemEndBehaviour"].integerOr(-1), kEngineEndStop) << "Normal without chaining stops";

  const std::pair<const char*, std::int64_t> named[] = {
      {"Chain", kEngineEndChain}, {"Loop", kEngineEndLoop}, {"Stop At End", kEngineEndStop},
      {"Hold Last Frame", kEngineEndHold}};
  for (const auto& [name, value] : named) EXPECT_EQ(engineEndBehaviour(entry("X", name), playlist), value) << name;
}

// The inspector's Resize pane gives a clip a rectangle of the output; without
// one (or with a side of zero) the engine places the clip as it always does.
TEST_F(EngineTransportTest, AResizedClipReachesTheEngineWithItsRectangle) {
  const auto resized = [](double width, double height) {
    return entry("R", "Normal",
                 {{"clipInfoDisplayVideoOriginX", Value(160.0)}, {"clipInfoDisplayVideoOriginY", Value(90.0)},
                  {"clipInfoDisplayVideoSizeWidth", Value(width)}, {"clipInfoDisplayVideoSizeHeight", Value(height)}});
  };
  const engine::items::ItemDictionary item = engineItemDictionary(engineItemForEntry(resized(960, 540), Playlist{}, 0));
  EXPECT_EQ(engine::items::integerForKey(item, "itemResizeMode"), 4);
  const auto* rect = engine::items::objectForKey<foundation::Rect>(item, "itemContentRect");
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(*rect, (foundation::Rect{{160, 90}, {960, 540}}));

  for (const auto& unsized : {resized(0, 540), entry("A")}) {
    const engine::items::ItemDictionary plain = engineItemDictionary(engineItemForEntry(unsized, Playlist{}, 0));
    EXPECT_FALSE(engine::items::integerForKey(plain, "itemResizeMode"));
    EXPECT_FALSE(plain.contains("itemContentRect"));
  }
}

TEST_F(EngineTransportTest, InvalidItemsArePassedFromTheOneAnsweredUpToOneTurn) {
  load({entry("A"), entry("B"), entry("C")});
  model_->setChainMode(true);
  ASSERT_TRUE(model_->playItem("B", 0).ok());
  EXPECT_EQ(idOf(ask("A")), "B");
  // B turned out invalid: the engine names A again, the host goes on after B.
  EXPECT_EQ(idOf(ask("A", true)), "C");

  model_->setLoopMode(true);
  EXPECT_EQ(idOf(ask("A", true)), "A");
  EXPECT_EQ(idOf(ask("A", true)), "B");
  EXPECT_EQ(ask("A", true).noItemReason, "no entry of the playlist plays");
  EXPECT_EQ(idOf(ask("C")), "A") << "a good answer starts the count again";
}

// The engine's read-ahead may ask between a play, cue or skip command and
// the forced switch it makes, and both questions name the item last queued.
// Each gets the started entry until a copy answered for it is on air; only
// then does the playlist go on after it.
TEST_F(EngineTransportTest, ReadAheadBeforeTheForcedSwitchLeavesTheStartToIt) {
  load({entry("A"), entry("B"), entry("C")});
  model_->setChainMode(true);
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  const std::optional<platform::Dictionary> a = ask().item;
  for (const auto& command : std::vector<std::function<platform::Status()>>{
           [&] { return model_->playItem("B", 0.5); }, [&] { return model_->cueItem("B", 0.5); }}) {
    ASSERT_TRUE(command().ok());
    const EngineItemAnswer readAhead = askWhileOnAir("A", a);
    EXPECT_EQ(idOf(readAhead), "B");
    const EngineItemAnswer forced = askWhileOnAir("B", a);
    EXPECT_EQ(idOf(forced), "B") << "the switch's question still finds the start";
    EXPECT_EQ(Value(*forced.item)["itemStartPosition"].realOr(-1), 0.5);
    EXPECT_EQ(idOf(askWhileOnAir("B", forced.item)), "C") << "on air: the playlist goes on after it";
  }
  // A start the engine is not yet playing is kept for the switch, and one
  // replaced by a new command is not played.
  ASSERT_TRUE(model_->playItem("B", 0).ok());
  EXPECT_EQ(idOf(askWhileOnAir("C", std::nullopt)), "B");
  ASSERT_TRUE(model_->playItem("C", 0).ok());
  EXPECT_EQ(idOf(askWhileOnAir("B", std::nullopt)), "C");
}

// The engine's current item while a 1 s cross fade runs into `clip`: the
// transition's own times and mix points, and the clip as the engine was given it.
platform::Dictionary transitionInto(const platform::Dictionary& clip) {
  return {{"elapsedTime", Value(0.2)},
          {"itemDuration", Value(1.0)},
          {"transitionEndOffset", Value(1.0)},
          {"transitionStartOffset", Value(0.0)},
          {"transitionNextItemDictionary", Value(clip)}};
}

struct LedInRow {
  const char* endBehaviour;  // of the started entry S
  bool chainMode;
  const char* nextID;  // what the read-ahead is given after S; "" none
  const char* reasonPart;
};

// A started clip with a transition comes on air behind it: from black after
// a play or cue from stopped, from the clip on air after a skip. While the
// transition runs it is the engine's current item, and the read-ahead asks
// after the clip then: it is given what follows the clip by its end
// behaviour, never the started clip again.
TEST_F(EngineTransportTest, AStartLedInByATransitionIsOnAirWithIt) {
  const LedInRow rows[] = {
      {"Chain", false, "N", ""},
      {"Normal", true, "N", ""},
      {"Normal", false, "", "ends unchained"},
      {"Loop", false, "S", ""},
      {"Stop At End", false, "", "stops at its end"},
      {"Hold Last Frame", false, "", "holds its last frame"},
  };
  // Each gives its command as the engine stands and answers the forced switch's question.
  const auto fromStopped = [this](const std::function<platform::Status()>& command) {
    report(kEngineStatusStopped);
    EXPECT_TRUE(command().ok());
    return askWhileOnAir("", std::nullopt);
  };
  const std::pair<const char*, std::function<EngineItemAnswer()>> starts[] = {
      {"pbplayitem S 0.5 from stopped", [&] { return fromStopped([&] { return model_->playItem("S", 0.5); }); }},
      {"pbcueitem S 0.5 from stopped", [&] { return fromStopped([&] { return model_->cueItem("S", 0.5); }); }},
      {"pbskiptonext while P plays", [&] {
         EXPECT_TRUE(model_->playItem("P", 0).ok());
         const std::optional<platform::Dictionary> p = askWhileOnAir("", std::nullopt).item;
         report(kEngineStatusPlaying, "P");
         EXPECT_TRUE(model_->skipToNext().ok());
         return askWhileOnAir("P", p);
       }},
  };
  for (const auto& [command, start] : starts) {
    for (const LedInRow& row : rows) {
      SCOPED_TRACE(std::string(command) + ", S " + row.endBehaviour + (row.chainMode ? " in chain mode" : ""));
      SetUp();
      load({entry("P"), entry("S", row.endBehaviour), entry("N")});
      model_->setChainMode(row.chainMode);
      const EngineItemAnswer started = start();
      ASSERT_EQ(idOf(started), "S");
      const EngineItemAnswer next = askWhileOnAir("S", transitionInto(*started.item));
      EXPECT_EQ(idOf(next), row.nextID);
      if (!next.item) {
        EXPECT_NE(next.noItemReason.find(row.reasonPart), std::string::npos) << next.noItemReason;
      } else if (*row.nextID != '\0') {
        const Value given(*next.item);
        EXPECT_EQ(given["itemStartPosition"].realOr(-1), 0) << "a loop's next turn starts at the clip's start";
        EXPECT_TRUE(given[kEngineItemStartNumberKey].isNone()) << "not answered for the start";
      }
    }
  }
}

TEST_F(EngineTransportTest, EditsReachQueuedItemsAndAnEngineThatRanOutAsksAgain) {
  load({entry("A"), entry("B", "Normal", {{"clipInfoHasOutPoint", Value(true)},
                                          {"clipInfoOutPointInSeconds", Value(1.0)}})});
  model_->setChainMode(true);
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  ask();
  ask("A");
  report(kEngineStatusPlaying, "A");
  engine_.takeCalls();

  // A now stops at its end, which drops B from the engine.
  model_->setChainMode(false);
  EXPECT_EQ(engine_.takeCalls(), std::vector<std::string>{"update(A itemEndBehaviour=1.000000)"});
  EXPECT_TRUE(log_.empty()) << "nothing is asked for again";
  // Back to chaining: the engine asks again by itself once the behaviour plays on.
  model_->setChainMode(true);
  EXPECT_EQ(engine_.takeCalls(), std::vector<std::string>{"update(A itemEndBehaviour=0.000000)"});
  EXPECT_EQ(idOf(ask("A")), "B");

  PlaylistEntry longer = entry("B", "Normal", {{"clipInfoHasOutPoint", Value(true)},
                                               {"clipInfoOutPointInSeconds", Value(1.5)}});
  ASSERT_TRUE(model_->replaceEntry(1, shared(std::move(longer))).ok());
  EXPECT_EQ(engine_.takeCalls(), std::vector<std::string>{"update(B itemOutPoint=1.500000)"});
  model_->setCueMode(false);
  EXPECT_TRUE(engine_.takeCalls().empty()) << "nothing changed, nothing sent";

  // B was the last: the engine ran out; an appended entry makes it ask again, once.
  EXPECT_FALSE(ask("B").item);
  model_->appendEntries({shared(entry("C"))});
  EXPECT_EQ(engine_.takeCalls(), std::vector<std::string>{"claimNextItem"});
  EXPECT_EQ(idOf(ask("B")), "C");
  model_->appendEntries({shared(entry("D"))});
  EXPECT_TRUE(engine_.takeCalls().empty());
}

TEST_F(EngineTransportTest, AQueuedClipTakesNewGraphicsAndIsAskedForAgainForANewTransition) {
  items_->setClipAttributeSettings(&transitions_.settings());
  const auto withInfo = [](const std::string& id, platform::Dictionary info) {
    return shared(entry(id, "Normal", std::move(info)));
  };
  load({entry("A"), entry("B")});
  model_->setChainMode(true);
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  ask();
  ask("A");
  report(kEngineStatusPlaying, "A");
  engine_.takeCalls();

  // The clip still to come: the clip before it stops and goes on again, so the engine drops B and asks anew.
  const Value crossFade(platform::Dictionary{{"Transition", Value("Cross Fade")}});
  ASSERT_TRUE(model_->replaceEntry(1, withInfo("B", {{"clipInfoAttributes", crossFade}})).ok());
  EXPECT_EQ(engine_.takeCalls(),
            (std::vector<std::string>{"update(A itemEndBehaviour=1.000000)", "update(A itemEndBehaviour=0.000000)"}));
  EXPECT_EQ(log_, std::vector<std::string>{"the clips after 'A' are read again: 'B' changed"});
  const EngineItemAnswer again = ask("A");
  EXPECT_EQ(idOf(again), "B");
  EXPECT_EQ(Value(*again.item)["itemStartTransition"]["displayName"], Value("Cross Fade"));

  // New graphics settings: the queued item takes them.
  const Value graphics(platform::Array{Value(platform::Dictionary{{"projectName", Value("News")}})});
  ASSERT_TRUE(model_->replaceEntry(1, withInfo("B", {{"clipInfoAttributes", crossFade}, {"itemCGProjects", graphics}})).ok());
  EXPECT_EQ(engine_.takeCalls(), std::vector<std::string>{"update(B itemCGProjects=" + graphics.describe() + ")"});
  // Taken away, they are taken away there too.
  ASSERT_TRUE(model_->replaceEntry(1, withInfo("B", {{"clipInfoAttributes", crossFade}})).ok());
  EXPECT_EQ(engine_.takeCalls(),
            std::vector<std::string>{"update(B itemCGProjects=" + Value(platform::Array{}).describe() + ")"});

  // The clip on air has come in already: its transition is past.
  ASSERT_TRUE(model_->replaceEntry(0, withInfo("A", {{"clipInfoAttributes", crossFade}})).ok());
  EXPECT_TRUE(engine_.takeCalls().empty());
  EXPECT_EQ(log_.size(), 1u);
}

struct HeldRow {
  const char* name;
  std::function<void()> edit;  // while A plays, the engine holding B, C and D after it
  std::vector<std::string> calls;
  std::vector<std::string> log;
  const char* askedAfter;  // then the engine asks after it ("" not at all)...
  const char* answeredID;  // ...and is given this ("" none)
};

// After every change of the playlist, what the engine holds after the clip on
// air is held against what the playlist plays after it; from the first clip
// that differs it is dropped (the clip before told to stop, then to end as
// before) and the engine asks for it again. A row drag is a removal, then an
// insertion. The clip on air, and in its last moment the next one, are left
// alone, and so is a clip a start brings on.
TEST_F(EngineTransportTest, WhatTheEngineHoldsAfterTheClipOnAirFollowsEveryEdit) {
  const std::string stopA = "update(A itemEndBehaviour=1.000000)", goOnA = "update(A itemEndBehaviour=0.000000)";
  const std::string stopC = "update(C itemEndBehaviour=1.000000)", goOnC = "update(C itemEndBehaviour=0.000000)";
  const auto readAgain = [](const char* after, const std::string& why) {
    return std::vector<std::string>{std::string("the clips after '") + after + "' are read again: " + why};
  };
  // B comes in behind a 1 s cross fade, which the engine starts 1 s before the end of A.
  const auto crossFadeIntoB = [&] {
    items_->setClipAttributeSettings(&transitions_.settings());
    const Value crossFade(platform::Dictionary{{"Transition", Value("Cross Fade")}});
    ASSERT_TRUE(model_->replaceEntry(1, shared(entry("B", "Normal", {{"clipInfoAttributes", crossFade}}))).ok());
    ASSERT_EQ(idOf(askWhileOnAir("A", engine_.onAir)), "B");
    engine_.takeCalls();
    log_.clear();
  };
  const HeldRow rows[] = {
      {"insert next", [&] { ASSERT_TRUE(model_->insertEntry(1, shared(entry("X"))).ok()); }, {stopA, goOnA},
       readAgain("A", "'X' follows it, not 'B'"), "A", "X"},
      {"move up to next (D dragged above B)",
       [&] {
         ASSERT_TRUE(model_->removeEntry(3).ok());
         ASSERT_TRUE(model_->insertEntry(1, shared(entry("D"))).ok());
       },
       {stopC, goOnC, stopA, goOnA},
       {readAgain("C", "'D' left the playlist")[0], readAgain("A", "'D' follows it, not 'B'")[0]}, "A", "D"},
      {"move down (B dragged above E)",
       [&] {
         ASSERT_TRUE(model_->removeEntry(1).ok());
         ASSERT_TRUE(model_->insertEntry(3, shared(entry("B"))).ok());
       },
       {stopA, goOnA}, readAgain("A", "'B' left the playlist"), "A", "C"},
      {"replace next", [&] { ASSERT_TRUE(model_->replaceEntry(1, shared(entry("Y"))).ok()); }, {stopA, goOnA},
       readAgain("A", "'B' left the playlist"), "A", "Y"},
      {"the next given an in point",
       [&] {
         ASSERT_TRUE(model_->replaceEntry(1, shared(entry("B", "Normal", {{"clipInfoHasInPoint", Value(true)},
                                                                          {"clipInfoInPointInSeconds", Value(0.5)}})))
                         .ok());
       },
       {stopA, goOnA}, readAgain("A", "'B' changed"), "A", "B"},
      {"remove next", [&] { ASSERT_TRUE(model_->removeEntry(1).ok()); }, {stopA, goOnA},
       readAgain("A", "'B' left the playlist"), "A", "C"},
      // The engine took D after its last report: it is held all the same.
      {"remove the clip taken last", [&] { ASSERT_TRUE(model_->removeEntry(3).ok()); }, {stopC, goOnC},
       readAgain("C", "'D' left the playlist"), "C", "E"},
      {"remove a clip after what the engine holds", [&] { ASSERT_TRUE(model_->removeEntry(4).ok()); }, {}, {}, "D", ""},
      {"chaining off: A stops, which drops what follows it", [&] { model_->setChainMode(false); },
       {stopA}, {}, "", ""},
      {"the next removed in the last moment of A",
       [&] {
         report(kEngineStatusPlaying, "A", 1.95, 0.05);
         ASSERT_TRUE(model_->removeEntry(1).ok());
       },
       {}, {}, "", ""},
      {"the next, led in by a 1 s transition, removed as the engine may be starting it",
       [&] {
         crossFadeIntoB();
         report(kEngineStatusPlaying, "A", 0.85, 1.15);
         ASSERT_TRUE(model_->removeEntry(1).ok());
       },
       {}, {}, "", ""},
      {"the next, led in by a 1 s transition, removed before the engine may start it",
       [&] {
         crossFadeIntoB();
         report(kEngineStatusPlaying, "A", 0.7, 1.3);
         ASSERT_TRUE(model_->removeEntry(1).ok());
       },
       {stopA, goOnA}, readAgain("A", "'B' left the playlist"), "A", "C"},
      // The clip on air keeps its place: the entry now there follows it.
      {"the clip on air removed, then the next",
       [&] {
         ASSERT_TRUE(model_->removeEntry(0).ok());
         ASSERT_TRUE(model_->removeEntry(0).ok());
       },
       {stopA, goOnA}, readAgain("A", "'B' left the playlist"), "A", "C"},
      {"the clip on air removed, then the next two before the engine asks again",
       [&] {
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(model_->removeEntry(0).ok());
       },
       {stopA, goOnA}, readAgain("A", "'B' left the playlist"), "A", "D"},
      {"the clip on air removed, then a clip inserted at its place",
       [&] {
         ASSERT_TRUE(model_->removeEntry(0).ok());
         ASSERT_TRUE(model_->insertEntry(0, shared(entry("X"))).ok());
       },
       {stopA, goOnA}, readAgain("A", "'X' follows it, not 'B'"), "A", "X"},
      {"the clip on air removed, then a skip",
       [&] {
         ASSERT_TRUE(model_->insertEntry(0, shared(entry("X"))).ok());
         ASSERT_TRUE(model_->removeEntry(1).ok());
         ASSERT_TRUE(model_->skipToNext().ok());
       },
       {"forceNextItem"}, {}, "A", "B"},
      {"the playlist cleared and loaded again: nothing follows the clip on air",
       [&] {
         model_->clearAll();
         model_->appendEntries({shared(entry("X"))});
       },
       {stopA, goOnA}, readAgain("A", "'B' left the playlist"), "A", ""},
      {"a start under way", [&] {
         ASSERT_TRUE(model_->playItem("C", 0).ok());
         ASSERT_TRUE(model_->removeEntry(1).ok());
       },
       {"startPlayback"}, {}, "D", "C"},
      // D turned out invalid and was passed: E after C is what the playlist plays.
      {"an edit after an invalid clip was passed",
       [&] {
         EXPECT_EQ(idOf(ask("C", true)), "E");
         model_->appendEntries({shared(entry("F"))});
       },
       {}, {}, "E", "F"},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    load({entry("A"), entry("B"), entry("C"), entry("D"), entry("E")});
    model_->setChainMode(true);
    ASSERT_TRUE(model_->playItem("A", 0).ok());
    ask();
    report(kEngineStatusPlaying, "A");
    ask("A");
    ask("B");
    ask("C");
    engine_.takeCalls();
    row.edit();
    EXPECT_EQ(engine_.takeCalls(), row.calls);
    EXPECT_EQ(log_, row.log);
    if (*row.askedAfter != '\0') {
      EXPECT_EQ(idOf(askWhileOnAir(row.askedAfter, engine_.onAir)), row.answeredID);
    }
  }
}

struct StatusRow {
  const char* name;
  std::function<void(PlaybackModel&)> command;  // before the report
  std::int32_t engineStatus;
  const char* currentID;
  const char* word;
  const char* reportedID;
  double position;
};

TEST_F(EngineTransportTest, EngineReportsReadAsProtocolStatus) {
  const auto nothing = [](PlaybackModel&) {};
  const StatusRow rows[] = {
      {"playing, carried on by the clock", nothing, kEngineStatusPlaying, "A", "PLAYING", "A", 1.5},
      {"paused", nothing, kEngineStatusPaused, "A", "PAUSED", "A", 0.5},
      {"paused after a cue", [](PlaybackModel& m) { (void)m.cueItem("B", 0); }, kEngineStatusPaused, "B", "CUED",
       "B", 0.5},
      {"holding the first frame", nothing, kEngineStatusHoldFirstFrame, "B", "CUED", "B", 0.5},
      {"holding the last frame", nothing, kEngineStatusHoldLastFrame, "A", "STOPPED", "A", 2.0},
      {"ran out", nothing, kEngineStatusStopped, "", "STOPPED", "A", 2.0},
      {"stopped by command", [](PlaybackModel& m) { (void)m.stop(); }, kEngineStatusStopped, "", "STOPPED", "A", 0},
  };
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    load({entry("A"), entry("B")});
    report(kEngineStatusPlaying, "A", 0.5);
    row.command(*model_);
    report(row.engineStatus, row.currentID, 0.5);
    clock_.advance(1s);
    const PlaybackSnapshot snapshot = model_->snapshot();
    EXPECT_EQ(statusWord(snapshot.status), row.word);
    EXPECT_EQ(snapshot.clipPlaybackUniqueID, row.reportedID);
    EXPECT_DOUBLE_EQ(snapshot.position, row.position);
  }
}

// A clip of 3 s as the engine reports it, `elapsed` seconds in.
platform::Dictionary clipReport(const std::string& id, double elapsed) {
  return {{"playlistItemUniqueID", Value(id)}, {"elapsedTime", Value(elapsed)}, {"itemDuration", Value(3.0)}};
}

// What the engine shows at a moment of a chain of 3 s clips A and B, each
// behind a 1 s cross fade (from black into A, then from A into B).
struct ChainMoment {
  double at;  // seconds on the clock since the play
  std::optional<platform::Dictionary> fadeOut, current, fadeIn;
  const char* clip;  // what the status names, and the engine's time of it
  double position;
};

// While a transition is the current item, the clip it leads into is on air
// from the transition's first frame at its own time. The engine's GPU path
// reports the fade items; its CPU path reports the current item alone.
TEST_F(EngineTransportTest, ATransitionReadsAsTheClipItLeadsIntoAtThatClipsTime) {
  const platform::Dictionary settingsOfA{{"playlistItemUniqueID", Value("A")}, {"itemStartPosition", Value(0.0)}};
  const platform::Dictionary settingsOfB{{"playlistItemUniqueID", Value("B")}, {"itemStartPosition", Value(0.0)}};
  const ChainMoment moments[] = {
      {0.0, std::nullopt, transitionInto(settingsOfA), clipReport("A", 0.0), "A", 0.0},
      {0.4, std::nullopt, transitionInto(settingsOfA), clipReport("A", 0.0), "A", 0.4},
      {1.0, transitionInto(settingsOfA), clipReport("A", 1.0), std::nullopt, "A", 1.0},
      {2.0, clipReport("A", 2.0), transitionInto(settingsOfB), clipReport("B", 0.0), "B", 0.0},
      {2.4, clipReport("A", 2.0), transitionInto(settingsOfB), clipReport("B", 0.0), "B", 0.4},
      {2.5, std::nullopt, transitionInto(settingsOfB), clipReport("B", 0.5), "B", 0.5},
      {3.0, transitionInto(settingsOfB), clipReport("B", 1.0), std::nullopt, "B", 1.0},
      {3.5, transitionInto(settingsOfB), clipReport("B", 1.0), std::nullopt, "B", 1.5},
  };
  const auto itemOf = [](const std::optional<platform::Dictionary>& report) {
    return report ? std::optional(engine::items::itemDictionaryFromPlist(*report)) : std::nullopt;
  };
  const auto pointer = [](const std::optional<engine::items::ItemDictionary>& item) { return item ? &*item : nullptr; };
  for (const bool withFadeItems : {true, false}) {
    for (const bool engineTimeRead : {true, false}) {
      SCOPED_TRACE(std::string(withFadeItems ? "GPU path's reports" : "CPU path's reports") +
                   (engineTimeRead ? ", the engine's time read" : ", the reports' times alone"));
      SetUp();
      PlaylistEntry a = entry("A", "Chain");
      PlaylistEntry b = entry("B", "Chain");
      a.durationInSeconds = b.durationInSeconds = 3;
      load({a, b});
      EngineHost host(*items_, *board_);
      report(kEngineStatusStopped);
      ASSERT_TRUE(model_->playItem("A", 0).ok());
      const ChainMoment* before = nullptr;
      for (const ChainMoment& moment : moments) {
        SCOPED_TRACE(std::to_string(moment.at) + " s");
        clock_.advance(std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(moment.at - (before ? before->at : 0))));
        // The engine reports a frame whose items changed, and only the fade items it has.
        const bool currentChanged = !before || before->current != moment.current;
        const bool fadesChanged = !before || before->fadeOut != moment.fadeOut || before->fadeIn != moment.fadeIn;
        if (currentChanged || (withFadeItems && fadesChanged)) {
          const auto fadeOut = itemOf(withFadeItems ? moment.fadeOut : std::nullopt);
          const auto current = itemOf(moment.current);
          const auto fadeIn = itemOf(withFadeItems ? moment.fadeIn : std::nullopt);
          host.itemsOrStatusChanged(kEngineStatusPlaying, pointer(fadeOut), pointer(current), pointer(fadeIn));
        }
        engine_.itemTime = engineTimeRead ? std::optional(PlayoutEngine::ItemTime{moment.clip, moment.position})
                                          : std::nullopt;
        const PlaybackSnapshot snapshot = model_->snapshot();
        EXPECT_EQ(statusWord(snapshot.status), std::string("PLAYING"));
        EXPECT_EQ(snapshot.clipPlaybackUniqueID, moment.clip);
        EXPECT_NEAR(snapshot.position, moment.position, 1e-6);
        before = &moment;
      }
    }
  }
}

// A cue at an offset, a pause or a scrub moves the item's time between reports.
TEST_F(EngineTransportTest, PositionIsTheEnginesTimeOfTheItemItShows) {
  const struct {
    const char* name;
    std::int32_t engineStatus;
    PlayoutEngine::ItemTime engineTime;
    double position;
  } rows[] = {
      {"playing", kEngineStatusPlaying, {"A", 1.2}, 1.2},
      {"paused", kEngineStatusPaused, {"A", 0.8}, 0.8},
      {"cued at an offset", kEngineStatusHoldFirstFrame, {"A", 1.0}, 1.0},
      {"the engine on another item already", kEngineStatusPaused, {"B", 1.0}, 0.5},
      {"stopped: the report's time", kEngineStatusStopped, {"A", 1.0}, 0.5},
      {"held on its last frame: its end", kEngineStatusHoldLastFrame, {"A", 1.0}, 2.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    load({entry("A"), entry("B")});
    report(row.engineStatus, "A", 0.5);
    engine_.itemTime = row.engineTime;
    clock_.advance(1s);
    EXPECT_DOUBLE_EQ(model_->snapshot().position, row.position);
  }
}

// An output that repeats pictures for want of new ones shows less of the
// clip than the clock says: the position follows what went on air.
TEST_F(EngineTransportTest, APlayingClipsPositionFallsBehindTheClockWhileItsPicturesRepeat) {
  load({entry("A"), entry("B")});
  report(kEngineStatusPlaying, "A", 0.5);
  engine_.itemTime = PlayoutEngine::ItemTime{"A", 0.5};
  EXPECT_DOUBLE_EQ(model_->snapshot().position, 0.5);
  clock_.advance(600ms);
  engine_.itemTime = PlayoutEngine::ItemTime{"A", 0.9};  // a third of the pictures shown twice
  EXPECT_DOUBLE_EQ(model_->snapshot().position, 0.9);
}

// The engine takes a command at its next frame, and on a loaded machine its
// first frame may be seconds away: the engine here is held back there, so it
// reports nothing after the command. The status right after each OK names
// the clip and the state the command asked for.
TEST_F(EngineTransportTest, StatusSaysWhatACommandAskedForBeforeTheEngineFollows) {
  const struct {
    const char* name;
    std::int32_t engineStatus;  // reported on A at 0.5 s before the command
    std::function<platform::Status(PlaybackModel&)> command;
    const char* word;
    const char* clip;
    double position;
  } rows[] = {
      {"pbplayitem B 1.5", kEngineStatusStopped, [](PlaybackModel& m) { return m.playItem("B", 1.5); }, "PLAYING",
       "B", 1.5},
      {"pbplayitem B while A plays", kEngineStatusPlaying, [](PlaybackModel& m) { return m.playItem("B", 0); },
       "PLAYING", "B", 0},
      {"pbcueitem C 2", kEngineStatusPlaying, [](PlaybackModel& m) { return m.cueItem("C", 2); }, "CUED", "C", 2},
      {"pbskiptonext while playing", kEngineStatusPlaying, [](PlaybackModel& m) { return m.skipToNext(); },
       "PLAYING", "B", 0},
      {"pbskiptonext while paused", kEngineStatusPaused, [](PlaybackModel& m) { return m.skipToNext(); }, "CUED",
       "B", 0},
      // The engine pauses to scrub; its time of the item is the scrub's.
      {"pbscrubtotime 1.2 while playing", kEngineStatusPlaying, [](PlaybackModel& m) { return m.scrubToTime(1.2); },
       "PLAYING", "A", 1.2},
      {"pbstop", kEngineStatusPlaying, [](PlaybackModel& m) { return m.stop(); }, "STOPPED", "A", 0},
      {"pbpause", kEngineStatusPlaying, [](PlaybackModel& m) { return m.pause(); }, "PAUSED", "A", 0.5},
      {"pbplay while paused", kEngineStatusPaused, [](PlaybackModel& m) { return m.resume(); }, "PLAYING", "A", 0.5},
      {"pbplay while stopped", kEngineStatusStopped, [](PlaybackModel& m) { return m.resume(); }, "PLAYING", "A", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    load({entry("A"), entry("B"), entry("C")});
    report(row.engineStatus, "A", 0.5);
    engine_.itemTime = PlayoutEngine::ItemTime{"A", 0.5};
    ASSERT_TRUE(row.command(*model_).ok());
    const PlaybackSnapshot snapshot = model_->snapshot();
    EXPECT_EQ(statusWord(snapshot.status), row.word);
    EXPECT_EQ(snapshot.clipPlaybackUniqueID, row.clip);
    EXPECT_DOUBLE_EQ(snapshot.position, row.position);
    // Time passes and the engine still holds back: the command's clip keeps its start.
    clock_.advance(2s);
    EXPECT_EQ(statusWord(model_->snapshot().status), row.word);
    EXPECT_EQ(model_->snapshot().clipPlaybackUniqueID, row.clip);
  }
}

// Reports made before the engine took the command may still arrive after it;
// from the first report that follows the command the engine's reports rule.
TEST_F(EngineTransportTest, TheEnginesReportsRuleOnceTheyFollowTheCommand) {
  load({entry("A"), entry("B"), entry("C")});
  report(kEngineStatusPlaying, "A", 0.5);
  ASSERT_TRUE(model_->playItem("B", 1.5).ok());
  report(kEngineStatusPlaying, "A", 0.7);
  clock_.advance(1s);
  EXPECT_EQ(word(), "PLAYING");
  EXPECT_EQ(model_->snapshot().clipPlaybackUniqueID, "B");
  EXPECT_DOUBLE_EQ(model_->snapshot().position, 1.5) << "not on air yet: no time passes for it";
  report(kEngineStatusPlaying, "B", 1.5);
  clock_.advance(200ms);
  EXPECT_DOUBLE_EQ(model_->snapshot().position, 1.7);

  // A cue then a play before the engine showed the cue: the play resumes the cued clip.
  ASSERT_TRUE(model_->cueItem("C", 0).ok());
  EXPECT_EQ(word(), "CUED");
  engine_.takeCalls();
  ASSERT_TRUE(model_->resume().ok());
  EXPECT_EQ(engine_.takeCalls(), std::vector<std::string>{"pausePlayback(NO)"});
  EXPECT_EQ(word(), "PLAYING");
  report(kEngineStatusPaused, "C");  // the cue reaches the engine first
  EXPECT_EQ(word(), "PLAYING") << "the play is still to come";
  report(kEngineStatusPlaying, "C");
  ASSERT_TRUE(model_->pause().ok());
  report(kEngineStatusPaused, "C");
  EXPECT_EQ(word(), "PAUSED");

  // A clip the engine could not play, with nothing after it: its report says so.
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  report(kEngineStatusStopped);
  EXPECT_EQ(word(), "STOPPED");
}

TEST_F(EngineTransportTest, RefusedStartIsLoggedAndReadsAsStopped) {
  load({entry("A")});
  report(kEngineStatusPaused, "A");
  engine_.refuseStart = true;
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  EXPECT_EQ(word(), "STOPPED");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "the engine refused startPlayback");
}

// The engine answers from the node's own entries: a change of a long playlist
// copies none of them for it, whatever the change.
TEST_F(EngineTransportTest, EveryChangeLeavesTheEngineTheNodesOwnEntries) {
  std::vector<PlaylistEntry> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back(entry("E" + std::to_string(i), "Chain"));
  load(entries);
  ASSERT_TRUE(model_->playItem("E0", 0).ok());
  ask();
  report(kEngineStatusPlaying, "E0");
  board_->queuedItemsDidChange({"E0", "E1", "E2"});
  const struct {
    const char* name;
    std::function<void(PlaybackModel&)> change;
  } changes[] = {
      {"a clip removed", [](PlaybackModel& m) { ASSERT_TRUE(m.removeEntry(5000).ok()); }},
      {"a clip inserted next", [](PlaybackModel& m) { ASSERT_TRUE(m.insertEntry(1, shared(entry("N"))).ok()); }},
      {"a clip replaced", [](PlaybackModel& m) { ASSERT_TRUE(m.replaceEntry(9000, shared(entry("R"))).ok()); }},
      {"a clip appended", [](PlaybackModel& m) { m.appendEntries({shared(entry("Z"))}); }},
      {"loop mode", [](PlaybackModel& m) { m.setLoopMode(true); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change(*model_);
    const std::shared_ptr<const Playlist> published = items_->publishedForTesting();
    const PlaylistEntries& node = model_->entries();
    ASSERT_EQ(published->entries.size(), node.size());
    for (std::size_t i = 0; i < node.size(); ++i) ASSERT_EQ(published->entries.shared(i), node.shared(i)) << i;
  }
  EXPECT_EQ(idOf(ask("E0")), "N");
}

// Each row dropped, pasted or deleted has a playback ID of its own: what the
// engine was given for one is kept only while the engine holds it.
TEST_F(EngineTransportTest, TheItemSourceKeepsNothingOfEntriesGoneFromThePlaylist) {
  load({entry("A"), entry("B")});
  model_->setChainMode(true);
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  ask();
  report(kEngineStatusPlaying, "A");
  ASSERT_EQ(idOf(askWhileOnAir("A", engine_.onAir)), "B");
  for (int i = 0; i < 200; ++i) {
    const std::string dropped = "N" + std::to_string(i);
    ASSERT_TRUE(model_->insertEntry(1, shared(entry(dropped))).ok());
    ASSERT_EQ(idOf(askWhileOnAir("A", engine_.onAir)), dropped);
    ASSERT_TRUE(model_->removeEntry(1).ok());
    ASSERT_EQ(idOf(askWhileOnAir("A", engine_.onAir)), "B");
  }
  EXPECT_EQ(items_->entriesGivenForTesting(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(EngineTransportTest, CloseTakesTheHoldAwayAndAnswersNothing) {
  load({entry("A", "Hold Last Frame")});
  ASSERT_TRUE(model_->playItem("A", 0).ok());
  ask();
  board_->queuedItemsDidChange({"A"});
  engine_.takeCalls();
  model_->close();
  EXPECT_EQ(engine_.takeCalls(),
            (std::vector<std::string>{"update(A itemEndBehaviour=1.000000)", "stopPlayback"}));
  EXPECT_EQ(ask("A").noItemReason, "playback is not initialized");
  EXPECT_EQ(word(), "NOT_INITIALIZED");
}

}  // namespace
}  // namespace standin
