/*
 * Drives a queue player through scripted items and a few real ones, then compares what it queues,
 * plays, logs and tells its delegate with fixed expectations. The first test is a table whose rows
 * each fill the data source, perform their steps and are checked on a harness of their own. The
 * later tests cover waits on the player's queue, decoding figures summed over the queue, the layer
 * pull, the pixel pull and the transition factory. Steps that touch queued items run on the
 * player's dispatch queue, and a flush lets posted work finish before results are read. Lengths
 * turn into pulls at 25 frames a second, so a fake item of 1.0 s ends after 25 dequeues.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "tests/engine/items/ScriptedSession.h"
#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"
#include "tests/engine/queueplayer/QueuePlayerHarness.h"
#include "tests/common/RunLoopWait.h"

namespace engine::queueplayer {
namespace {

using queueplayer_fakes::FakeScript;
using queueplayer_fakes::QueuePlayerHarness;
using Harness = QueuePlayerHarness;

// Settings for updateItem that change nothing but the end behaviour. The rows below pass 4 for
// Loop and 7 for Cue Next.
items::ItemDictionary endBehaviour(std::int32_t behaviour) {
  return {{"itemEndBehaviour", platform::Value(behaviour)}};
}

// One script per character, so clips("ABC") answers three requests with items A, B and C of 4 s
// each. The element type is optional to match Row::source, where nullopt stands for an empty
// answer.
std::vector<std::optional<FakeScript>> clips(const std::string& names, double seconds = 4.0) {
  std::vector<std::optional<FakeScript>> scripts;
  for (const char name : names) scripts.push_back(FakeScript{.name = std::string(1, name), .seconds = seconds});
  return scripts;
}

// A live input whose session runs (status 2) but has given no picture yet.
queueplayer_fakes::ItemRef liveInputWithRunningSession(CVNQueuePlayer& player) {
  // Filled in by the scripted factory when the item makes its session. It must be set before the
  // status is changed below, which is why that comes after the settings are applied.
  std::shared_ptr<item_fakes::ScriptedSession> session;
  auto item = items::CVNMediaQueuePlayerItem::create(
      item_fakes::scriptedFactory({.clipType = items::kClipTypeLiveInput}, &session));
  item->setDelegate(&player);
  item->setOutputDisplayMode(player.outputDisplayMode());
  item->applySettingsFromDictionary({{"itemIsZiraInput", platform::Value(true)},
                                     {"itemDisplayName", platform::Value("Studio")},
                                     {"itemZiraSource", std::shared_ptr<media::CVNZiraSource>()}});
  session->setStatus(2);
  return item;
}

// Status and current item are compared in every row. The other expectations count only when set:
// an empty trace or logText means "not checked", so a row cannot use an empty trace to demand that
// nothing was noted, while queue = "" does demand an empty queue.
struct Row {
  const char* name{};
  std::vector<std::optional<FakeScript>> source{};  // answers in order; nullopt answers nil
  std::function<void(Harness&)> act{};
  std::uint64_t status{};
  std::string current{};                       // "-" for none
  std::optional<std::string> queue{};          // names in order, when checked
  std::vector<std::string> trace{};            // the frames' notes, when checked
  std::optional<std::size_t> requests{};       // data source requests, when checked
  std::string logText{};                       // a log text and how often it appears
  std::size_t logCount = 0;
  std::function<void(Harness&)> check{};
};

// Each row names one rule of the player. Pull counts are chosen to run past the event under test:
// 30 pulls for a clip of 1.0 s leave five after its last frame.
TEST(QueuePlayerTest, FrameStepsAndControlFollowTheQueue) {
  const std::vector<Row> rows = {
      {.name = "read-ahead asks while less than 10 s of 4 s items is queued",
       .source = clips("ABCDE"),
       .act = [](Harness& h) {
         h.start();
         // The queue holds 0, 4 and then 8 s when items are asked for; with C it reaches 12 s, and
         // one played frame leaves 11.96 s, still above 10. That makes three requests, of which
         // two log the read-ahead line.
         h.frames(1);
       },
       .status = kQueuePlayerPlaying,
       .current = "A",
       .queue = "A B C",
       .requests = 3,
       .logText = "'Main': Asking next item in order to fill readAhead buffer",
       .logCount = 2,
       .check = [](Harness& h) {
         // The delegate call for C is delivered through the main run loop, so the test has to run
         // that loop until the call turns up.
         EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return h.delegate.count("initialized C") == 1; }));
       }},
      {.name = "a finished Hold item stays current and the status becomes 4",
       .source = {FakeScript{.name = "A", .seconds = 1.0, .endBehaviour = 2}, FakeScript{.name = "B"}},
       .act = [](Harness& h) {
         h.start();
         // A has 25 frames and five more pulls follow. B is queued, yet the trace keeps its single
         // note because A and its last picture stay.
         h.frames(30);
       },
       .status = kQueuePlayerHoldingLastFrame,
       .current = "A",
       .trace = {"-/A/- A"}},
      {.name = "a hand-over waits for the next item's readiness and says so once",
       .source = {FakeScript{.name = "A", .seconds = 1.0}, FakeScript{.name = "B", .readyWhenReading = false}},
       .act = [](Harness& h) {
         h.start();
         // A ends after 25 pulls, and the remaining 15 each find B not ready. They repeat A's last
         // picture, so the trace shows no gap, and the refusal is still logged once, not 15 times.
         h.frames(40);
         // Readiness is changed on the player's queue, where the player handles its items. The
         // single pull after it is enough to bring B on air.
         h.onPlayerQueue([&] { h.source.item("B")->makeReady(); });
         h.frames(1);
       },
       .status = kQueuePlayerPlaying,
       .current = "B",
       .queue = "B",
       .trace = {"-/A/- A", "-/B/- B"},
       .logText = "'Main': Don't change current items as \"B\" is not ready for playback",
       .logCount = 1},
      {.name = "a transition keeps A until its previous-item mix point and cuts to B at its next-item mix point",
       .source = {FakeScript{.name = "A", .seconds = 2.0}, FakeScript{.name = "B", .seconds = 2.0}},
       .act = [](Harness& h) {
         h.start();
         // A must be the current item before the insertion, so that index 1 means the place
         // between A and B.
         h.frames(1);
         auto transition = queueplayer_fakes::makeItem(
             {.name = "T", .seconds = 1.0, .transition = true, .previousMixPoint = 1.0, .nextMixPoint = 0.5});
         // The harness names a picture by looking through the source's items and this list. T did
         // not come from the source, so without this entry its picture would be noted as "?".
         h.extraItems.push_back(transition);
         h.onPlayerQueue([&] { h.player->insertItem(transition, 1); });
         // A plays 25 frames alone, since T starts 1.0 s before A's end, and T runs for 25 more.
         // The 61 pulls in total therefore pass T's end, while B, which joins halfway through T,
         // is still short of its own 50 frames.
         h.frames(60);
       },
       .status = kQueuePlayerPlaying,
       .current = "B",
       .queue = "B",
       // B keeps the transition as its fade-out for the part of it after the cut.
       .trace = {"-/A/- A", "A/T/- A", "A/T/B B", "T/B/- B", "-/B/- B"}},
      {.name = "stepForward while paused plays one picture and ends paused",
       .source = clips("A"),
       .act = [](Harness& h) {
         h.player->prepare();
         h.flush();
         // Pulls made while the player is only prepared must not move A on. The dequeue count
         // checked below covers these two as well.
         h.frames(2);
         h.player->stepForward();
         // The first of these pulls may take the stepped picture; the second shows that the player
         // has gone back to pause, because the total stays at one dequeue.
         h.frames(2);
       },
       .status = kQueuePlayerPaused,
       .current = "A",
       .check = [](Harness& h) {
         EXPECT_EQ(h.source.item("A")->dequeues, 1);
         // The step must not be announced to the delegate as a spell of playing, even though a
         // picture was played.
         EXPECT_EQ(h.delegate.count("status 2"), 0u);
       }},
      {.name = "an empty queue with preventFromNilCurrentItem keeps the current item and logs nothing",
       .source = {FakeScript{.name = "A", .seconds = 1.0}},
       .act = [](Harness& h) {
         h.player->setPreventFromNilCurrentItem(true);
         h.start();
         // The source has one script, so the last five pulls find A finished and nothing behind
         // it. The flag keeps A current and the status playing.
         h.frames(30);
       },
       .status = kQueuePlayerPlaying,
       .current = "A",
       .logText = "'Main': There is nothing left to play in Playlist or Schedule",
       .logCount = 0},
      {.name = "an empty queue without preventFromNilCurrentItem clears the current item and stops",
       .source = {FakeScript{.name = "A", .seconds = 1.0}},
       .act = [](Harness& h) {
         h.start();
         // With the flag left off, the same five surplus pulls end in the note "-/-/- -": no item
         // in any of the three places and no picture either.
         h.frames(30);
       },
       .status = kQueuePlayerStopped,
       .current = "-",
       .trace = {"-/A/- A", "-/-/- -"},
       .logText = "'Main': There is nothing left to play in Playlist or Schedule",
       .logCount = 1},
      {.name = "a forced live input whose session runs goes on air before it is ready",
       .act = [](Harness& h) {
         // This is a real media item, not a FakeItem, so it enters as an answer function and the
         // row's script list stays empty. The function is given the player because the item needs
         // it as delegate and for the display mode.
         h.source.addAnswer(liveInputWithRunningSession);
         h.start();
         h.frames(1);
       },
       .status = kQueuePlayerPlaying,
       .current = "Studio"},
      {.name = "a live input silent past its time-out is skipped",
       .source = clips("ABCD"),
       .act = [](Harness& h) {
         h.start();
         h.frames(1);
         // Serves only as the argument of the call below. The player tells which clip is silent
         // from the item passed with it, here B, which is queued but not yet current.
         const auto session = std::make_shared<media::CVNSessionBase>(media::CVNSessionBase::DelegateRef(), nullptr);
         h.onPlayerQueue([&] {
           // The 5.0 passed here is the figure the log line prints as "5.00 sec".
           h.player->ziraSessionDidNotReceiveAnyFramesSinceForPlayerItem(*session, 5.0, *h.source.item("B"));
         });
         h.flush();
       },
       .status = kQueuePlayerPlaying,
       .current = "A",
       .queue = "A C",
       .logText = "'Main': Vovi Source 'B': Did not receive any frames since 5.00 sec. Time out reached, skipping to "
                  "next clip",
       .logCount = 1,
       .check = [](Harness& h) { EXPECT_EQ(h.source.item("B")->stopCalls, 1); }},
      {.name = "Loop drops the items after it, then asks afresh",
       .source = clips("ABCDE"),
       .act = [](Harness& h) {
         h.start();
         h.frames(1);
         // The item is addressed by its unique ID, not by its display name. Changing A to Loop
         // removes B and C; the queue is then below 10 s again, so requests four and five bring D
         // and E, and the fourth names A as the item to follow.
         h.player->updateItem("A-id", endBehaviour(4), nullptr);
         h.flush();
       },
       .status = kQueuePlayerPlaying,
       .current = "A",
       .queue = "A D E",
       .requests = 5,
       .logText = "'Main' changing clip end behavior to \"Loop\" for Item",
       .logCount = 1,
       .check = [](Harness& h) { EXPECT_EQ(h.source.requests()[3].afterItem, "A"); }},
      {.name = "Cue Next makes the next item hold its first picture",
       .source = clips("ABC"),
       .act = [](Harness& h) {
         h.start();
         h.frames(1);
         // The setting is made on B but takes effect on the item behind it: C gets the hold flag,
         // B itself does not.
         h.player->updateItem("B-id", endBehaviour(7), nullptr);
         h.flush();
       },
       .status = kQueuePlayerPlaying,
       .current = "A",
       .queue = "A B C",
       .check = [](Harness& h) {
         EXPECT_FALSE(h.source.item("A")->holdFirstFrame());
         EXPECT_FALSE(h.source.item("B")->holdFirstFrame());
         EXPECT_TRUE(h.source.item("C")->holdFirstFrame());
       }},
      {.name = "Cue Next on the last item sets no hold flag",
       .source = clips("ABC"),
       .act = [](Harness& h) {
         h.start();
         h.frames(1);
         // C has no item behind it, so there is nothing to flag. The setting must not fall back on
         // C or on an earlier item.
         h.player->updateItem("C-id", endBehaviour(7), nullptr);
         h.flush();
       },
       .status = kQueuePlayerPlaying,
       .current = "A",
       .queue = "A B C",
       .check = [](Harness& h) {
         for (const auto& item : h.source.items()) EXPECT_FALSE(item->holdFirstFrame()) << item->uniqueID();
       }},
      {.name = "out of clips, nothing is asked until the application claims an item",
       .source = {std::nullopt, FakeScript{.name = "A"}},
       .act = [](Harness& h) {
         h.start();
         h.frames(3);
         // The empty first answer ends the asking: three further pulls leave the count at one.
         EXPECT_EQ(h.source.requestCount(), 1u);
         // The claim starts the asking again. Request two brings A, and request three finds the
         // script used up, which logs the "nothing left" line a second time. A is queued, but
         // playback is not restarted, so no item becomes current.
         h.player->claimNextItem();
         h.flush();
       },
       // The claim asks until the data source runs dry again.
       .status = kQueuePlayerStopped,
       .current = "-",
       .queue = "A",
       .requests = 3,
       .logText = "'Main': There is nothing left to play in Playlist or Schedule",
       .logCount = 2,
       .check = [](Harness& h) { EXPECT_EQ(h.source.requests()[2].afterItem, "A"); }},
      {.name = "a data source answering only invalid items is left alone after 16 until claimed",
       .act = [](Harness& h) {
         // The generator is stored in the data source and can be called after this function has
         // returned, so it shares ownership of its counter instead of referring to a local
         // variable.
         auto made = std::make_shared<int>(0);
         h.source.setGenerator([made](CVNQueuePlayer& player) -> queueplayer_fakes::ItemRef {
           auto item = queueplayer_fakes::makeItem({.name = "missing " + std::to_string(++*made), .valid = false});
           item->setDelegate(&player);
           item->setItemState(items::kItemStateInitialized);
           return item;
         });
         const char* stopLine = "'Main': 16 invalid items in a row, no further item asked until the next is claimed";
         // Items already asked for when the 16th turns out invalid are still answered.
         const auto askedUntilStopped = [&](std::size_t stops) {
           // Takes the total number of stop lines expected so far and returns the total number of
           // requests. It waits for the line first, because the invalid items are worked through
           // on the player's queue.
           EXPECT_TRUE(testing_support::waitForCondition([&] { return h.log.linesWith(stopLine) == stops; }));
           h.flush();
           const std::size_t asked = h.source.requestCount();
           h.frames(3);
           h.flush();
           // Neither frames nor posted work may lead to a new request once the limit has been
           // reached.
           EXPECT_EQ(h.source.requestCount(), asked);
           return asked;
         };
         h.start();
         const std::size_t first = askedUntilStopped(1);
         EXPECT_GE(first, 16u);
         h.player->claimNextItem();
         // The claim starts the count of invalid items from zero: it takes at least 16 further
         // requests, not one, before the second stop line appears.
         EXPECT_GE(askedUntilStopped(2) - first, 16u);
       },
       .status = kQueuePlayerStopped,
       .current = "-",
       .queue = "",
       .check = [](Harness& h) {
         const auto requests = h.source.requests();
         EXPECT_FALSE(requests.front().becauseOfError);
         // The request that follows an invalid item tells the data source so; the very first one
         // has no failure before it.
         EXPECT_TRUE(requests[1].becauseOfError);
       }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new harness per row keeps queue, log, trace and request counts from carrying over.
    Harness h;
    // The scripts have to be in place before the row acts, because starting playback asks for
    // items straight away.
    for (const auto& script : row.source) h.source.add(script);
    row.act(h);
    EXPECT_EQ(h.status(), row.status);
    EXPECT_EQ(h.current(), row.current);
    if (row.queue) {
      EXPECT_EQ(h.queueNames(), *row.queue);
    }
    if (!row.trace.empty()) {
      EXPECT_EQ(h.trace, row.trace);
    }
    if (row.requests) {
      EXPECT_EQ(h.source.requestCount(), *row.requests);
    }
    if (!row.logText.empty()) {
      EXPECT_EQ(h.log.linesWith(row.logText), row.logCount);
    }
    // Runs last, while the harness is still alive, so it can look at single items and requests
    // after the common checks.
    if (row.check) row.check(h);
  }
}

}  // namespace
}  // namespace engine::queueplayer

namespace engine::queueplayer {
namespace {

using queueplayer_fakes::QueuePlayerHarness;

// The status hook runs on the player's own queue. A status query from there would wait for a queue
// that is busy running the hook, so the player answers "stopped" at once and logs the refusal. The
// same query from the test thread gets the true status.
TEST(QueuePlayerWaitTest, RefusesAWaitFromItsOwnQueueWithTheNeutralAnswer) {
  QueuePlayerHarness h;
  h.source.add(queueplayer_fakes::FakeScript{.name = "A"});
  std::optional<std::uint64_t> askedInside;
  h.delegate.setOnStatusChange([&](CVNQueuePlayer& player) {
    // Asks on the first status change only; later changes would add refusals, and the log is
    // expected to hold exactly one.
    if (!askedInside) askedInside = player.playbackStatus();
  });
  h.start();
  h.frames(1);
  EXPECT_EQ(h.status(), kQueuePlayerPlaying);
  EXPECT_EQ(askedInside, kQueuePlayerStopped);
  EXPECT_EQ(h.log.linesWith("'Main': playbackStatus refused: asked from the player's own queue"), 1u);
}

// Shows that a pull does not hang when the player's queue is blocked: after the time limit it
// returns no picture and logs that it gave up.
TEST(QueuePlayerWaitTest, GivesUpOnABusyQueueAtTheTimeLimit) {
  testing_support::Signal release;  // outlives the player, whose queue waits on it
  QueuePlayerHarness h;
  h.player->playerItemDelegateDispatchQueue()->async([&] { release.waitFor(); });
  // The pull blocks its caller until the clock is moved, and the test thread has to move it, so
  // the pull needs a thread of its own.
  std::thread renderer([&] { EXPECT_EQ(h.player->nextPixelBuffer(), nullptr); });
  // The clock may be advanced only once the pull is waiting on it. Advancing sooner would spend
  // the time before the wait began, and the join below would not return.
  EXPECT_TRUE(testing_support::waitForCondition([&] { return h.clock.waiterCount() > 0; }));
  h.clock.advance(kQueuePlayerSyncTimeout);
  renderer.join();
  // Comes after the join, so the pull can have ended only by the time limit and not by an answer
  // from the freed queue. It also lets the queue finish before the harness is destroyed.
  release.raise();
  EXPECT_EQ(h.log.linesWith("'Main': nextPixelBuffer gave up: the player's queue did not answer in time"), 1u);
}

// Counters that reset when read, as a session's are.
class CountingSession final : public media::CVNSessionBase {
 public:
  CountingSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue, double elapsed,
                  std::int32_t count)
      : media::CVNSessionBase(std::move(delegate), std::move(queue)), elapsed_(elapsed), count_(count) {}
  platform::media::MediaTime frameRateAsCMTime() const override { return platform::media::MediaTime::make(25, 1); }
  std::int32_t decompressionPerformanceCpt() override { return std::exchange(count_, 0); }
  double decompressionPerformanceElapsedTime() override { return std::exchange(elapsed_, 0.0); }
  bool isValid() const override { return true; }

 private:
  double elapsed_;
  std::int32_t count_;
};

TEST(QueuePlayerQueryTest, DecompressionRatioWeighsEveryFrameOfTheQueueOnce) {
  QueuePlayerHarness h;
  // Elapsed seconds and frame count of each session. Taken singly at 25 fps the ratios are 0.5 and
  // 0.75, whose mean is 0.625; weighed by frames the result is 20/30, so the two ways of computing
  // can be told apart.
  const std::pair<double, std::int32_t> counters[] = {{0.2, 10}, {0.6, 20}};
  for (const auto& counter : counters) {
    items::MediaItemSessionFactory factory;
    // Captures the pair by value, since the item keeps the factory and may call it later than this
    // pass of the loop.
    factory.makeClipSession = [counter](const media::MediaURL&, const std::string&,
                                               media::CVNSessionBase::DelegateRef delegate, auto queue) {
      return std::make_shared<CountingSession>(std::move(delegate), std::move(queue), counter.first,
                                               counter.second);
    };
    auto item = items::CVNMediaQueuePlayerItem::create(factory);
    item->setDelegate(h.player.get());
    item->setOutputDisplayMode(h.player->outputDisplayMode());
    h.onPlayerQueue([&] {
      item->applySettingsFromDictionary({{"itemURL", platform::Value("/media/clip.mov")},
                                         {"itemTimeScale", platform::Value(25000)},
                                         {"itemFrameDuration", platform::Value(1000)}});
      h.player->addItem(item);
    });
  }
  // (0.2 + 0.6) s x 25 fps over 30 frames, not an average of averages.
  EXPECT_DOUBLE_EQ(h.player->decompressionPerformanceRatio(), 20.0 / 30.0);
  // The first query has emptied both sessions' counters, so this one finds no frames and must give
  // zero rather than divide by zero.
  EXPECT_EQ(h.player->decompressionPerformanceRatio(), 0.0);
}

TEST(QueuePlayerGPUPullTest, DequeuesAllThreeItemsAndOrdersTheTransitionAbove) {
  QueuePlayerHarness h;
  h.source.add(queueplayer_fakes::FakeScript{.name = "A", .seconds = 2.0});
  h.source.add(queueplayer_fakes::FakeScript{.name = "B", .seconds = 2.0});
  h.start();
  (void)h.player->nextClipLayers(1, nullptr);
  auto transition = queueplayer_fakes::makeItem(
      {.name = "T", .seconds = 1.0, .transition = true, .previousMixPoint = 1.0, .nextMixPoint = 0.5});
  h.onPlayerQueue([&] { h.player->insertItem(transition, 1); });
  engine::ClipLayers info;
  queueplayer_fakes::ItemRef fadeIn;
  // Stops at the first step in which B fades in, so info belongs to that very step. The limit of
  // 60 ends the loop if B never appears.
  for (int frame = 0; frame < 60 && !fadeIn; ++frame) {
    info = h.player->nextClipLayers(1, nullptr);
    h.player->getFadeOutItem(nullptr, nullptr, &fadeIn);
  }
  ASSERT_EQ(queueplayer_fakes::nameOf(fadeIn), "B");
  EXPECT_EQ(h.current(), "T");
  // What the clip is and how far it has run come from the step that moved its pictures on.
  EXPECT_EQ(info.kind, engine::ClipLayers::Kind::ShaderTransition);
  // Without this the next comparison would also hold if both clocks had stood still at zero.
  EXPECT_GT(transition->secondsPlayed(), 0.0);
  EXPECT_DOUBLE_EQ(info.elapsed, transition->secondsPlayed());
  EXPECT_EQ(info.layers[engine::ClipLayers::kFadeOut].zOrder, 0);
  EXPECT_EQ(info.layers[engine::ClipLayers::kCurrent].zOrder, 4);
  EXPECT_EQ(info.layers[engine::ClipLayers::kFadeIn].zOrder, 2);
  // The outgoing clip, the transition's clock and the incoming clip all move on.
  EXPECT_EQ(h.source.item("A")->dequeues, 25 + transition->dequeues);
  // The loop ended on the step that brought B in, so B has moved exactly once.
  EXPECT_EQ(h.source.item("B")->dequeues, 1);
}

// A transition starts with the first picture of the clip it leads into: until
// then A stays on air alone, and the transition then runs its whole length
// with B fading in from its first frame. The layers name the clip whose
// graphics are on air: B from the first field of the mix.
TEST(QueuePlayerGPUPullTest, ATransitionWaitsForTheFirstPictureOfTheClipItLeadsInto) {
  QueuePlayerHarness h;
  h.source.add(queueplayer_fakes::FakeScript{.name = "A", .seconds = 2.0});
  h.source.add(queueplayer_fakes::FakeScript{.name = "B", .seconds = 2.0, .readyWhenReading = false});
  h.start();
  (void)h.player->nextClipLayers(1, nullptr);
  // A next-item mix point of 0.0 makes B part of the mix from T's first frame, so T cannot begin
  // while B has no picture.
  auto transition = queueplayer_fakes::makeItem(
      {.name = "T", .seconds = 1.0, .transition = true, .previousMixPoint = 1.0, .nextMixPoint = 0.0});
  h.onPlayerQueue([&] { h.player->insertItem(transition, 1); });
  // Frames by their items, "fade-out/current/fade-in", each run of equal frames counted.
  std::vector<std::pair<std::string, int>> runs;
  int fadeInsBeforeTheirFirstPicture = 0;
  const auto pull = [&](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      const engine::ClipLayers layers = h.player->nextClipLayers(1, nullptr);
      queueplayer_fakes::ItemRef fadeOut, current, fadeIn;
      h.player->getFadeOutItem(&fadeOut, &current, &fadeIn);
      if (fadeIn && !fadeIn->isReadyForPlayback()) ++fadeInsBeforeTheirFirstPicture;
      std::string graphics = "?";
      for (const char* name : {"A", "B"}) {
        // The layers carry the ID of the clip whose graphics are shown; it is turned back into a
        // name for the note. The item is looked up twice because the source gives null for a name
        // it has not answered yet.
        if (h.source.item(name) && h.source.item(name)->uniqueID() == layers.graphicsClipID) graphics = name;
      }
      const std::string note = queueplayer_fakes::nameOf(fadeOut) + "/" + queueplayer_fakes::nameOf(current) + "/" +
                               queueplayer_fakes::nameOf(fadeIn) + " " + graphics;
      // Equal notes in a row share one entry and raise its count, so an interruption of a single
      // frame would show up as a run of its own.
      if (runs.empty() || runs.back().first != note) runs.emplace_back(note, 0);
      ++runs.back().second;
    }
  };
  // Past the transition's start (A's 25th frame) and A's end (its 50th).
  pull(60);
  h.onPlayerQueue([&] { h.source.item("B")->makeReady(); });
  pull(30);
  // The counts add up to the 90 pulls made: 60 while B is not ready, then T's full 25, although it
  // was due long before, and five of B alone.
  const std::vector<std::pair<std::string, int>> expected{{"-/A/- A", 60}, {"A/T/B B", 25}, {"-/B/- B", 5}};
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(fadeInsBeforeTheirFirstPicture, 0);
  // The wait lasts more than thirty pulls, yet it is reported once.
  EXPECT_EQ(h.log.linesWith("'Main': Don't change current items as \"B\" is not ready for playback"), 1u);
}

// The pixel pull is made once a frame, also on interlaced output: a real
// shader transition of 1.0 s stays current for a second of frames.
TEST(QueuePlayerPixelPullTest, TransitionLastsItsLengthAtEveryOutputRate) {
  const struct {
    const char* name;
    std::int64_t frameDuration;
    std::int32_t timeScale;
    pluginframework::FieldDominance dominance;
    // Pulls expected for 1.0 s: 25 for both 25p and 25i, since fields are not counted separately,
    // and 30 for 29.97i, where 30000/1001 is rounded up to whole frames.
    int pulls;
  } rates[] = {
      {"25p", 1, 25, pluginframework::FieldDominance::Progressive, 25},
      {"25i", 1, 25, pluginframework::FieldDominance::TopFieldFirst, 25},
      {"29.97i", 1001, 30000, pluginframework::FieldDominance::TopFieldFirst, 30},
      {"50p", 1, 50, pluginframework::FieldDominance::Progressive, 50},
  };
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.name);
    QueuePlayerHarness h;
    const auto mode = item_fakes::displayMode(1920, 1080, rate.frameDuration, rate.timeScale, rate.dominance);
    h.player->setOutputDisplayMode(mode);
    h.source.add(queueplayer_fakes::FakeScript{.name = "A", .seconds = 2.0});
    // B has 250 frames, more than the 200 pulls below, so it is still on air at the end whatever
    // the output rate.
    h.source.add(queueplayer_fakes::FakeScript{.name = "B", .seconds = 10.0});
    h.start();
    h.frames(1);
    const auto transition = std::make_shared<engine::items::CVNShaderTransitionQueuePlayerItem>(
        std::make_shared<engine::CVNShaderTransition>());
    transition->setOutputDisplayMode(mode);
    transition->setDelegate(h.player.get());
    transition->setPlaybackDuration(1.0);
    transition->setPreviousItemMixPoint(1.0);
    transition->setNextItemMixPoint(0.0);
    h.onPlayerQueue([&] { h.player->insertItem(transition, 1); });
    int currentPulls = 0;
    for (int pull = 0; pull < 200; ++pull) {
      h.frames(1);
      // Compares the item itself, so pulls in which the transition is merely the fade-out or
      // fade-in of another item are not counted.
      if (h.player->currentItem() == transition) ++currentPulls;
    }
    EXPECT_EQ(currentPulls, rate.pulls);
    EXPECT_EQ(h.current(), "B");
  }
}

// A clip that has no new picture when a frame is played shows its last one
// again: each such frame is counted, so a lossy run shows.
TEST(QueuePlayerPixelPullTest, CountsFramesWhosePictureRepeats) {
  QueuePlayerHarness h;
  std::shared_ptr<item_fakes::ScriptedSession> session;
  std::shared_ptr<items::CVNMediaQueuePlayerItem> clip;
  h.source.addAnswer([&](CVNQueuePlayer& player) {
    clip = items::CVNMediaQueuePlayerItem::create(item_fakes::scriptedFactory({}, &session));
    clip->setDelegate(&player);
    clip->setOutputDisplayMode(player.outputDisplayMode());
    clip->applySettingsFromDictionary({{"itemURL", platform::Value("/media/clip.mov")},
                                       {"itemTimeScale", platform::Value(25000)},
                                       {"itemFrameDuration", platform::Value(1000)}});
    return clip;
  });
  h.start();
  // The clip and its session exist only after the start has made the player ask for them, so the
  // pictures can be pushed no earlier than this.
  h.onPlayerQueue([&] {
    session->initialize();
    clip->startReading();
    for (std::int64_t n = 0; n < 2; ++n) session->push(item_fakes::picture(1920, 1080, 0x32767579, n));
    clip->decompressionSessionIsReadyForPlayback(*session);
  });
  // Two pictures for five pulls: the first two pulls use them up and the other three repeat the
  // second.
  h.frames(5);
  EXPECT_EQ(h.player->repeatedFrameCount(), 3u);
}

TEST(QueuePlayerQueryTest, BuildsTransitionsWithTheFactoryItWasGiven) {
  QueuePlayerHarness h;
  // With no factory set the player builds nothing and returns null.
  EXPECT_EQ(h.player->transitionFromDictionary({}, nullptr, h.player->outputDisplayMode(), 0, {}, h.player.get()),
            nullptr);
  items::StartTransitionContext seen;
  const auto transition = queueplayer_fakes::makeItem({.name = "T", .transition = true});
  h.player->setTransitionFactory([&](const platform::Dictionary& dictionary, const items::StartTransitionContext& context) {
    seen = context;
    // Answers by the dictionary's content, so getting the transition back also proves that the
    // dictionary reached the factory.
    return dictionary.count("transitionType") ? transition : nullptr;
  });
  const platform::Dictionary dictionary{{"transitionType", platform::Value("shader")}};
  EXPECT_EQ(h.player->transitionFromDictionary(dictionary, nullptr, h.player->outputDisplayMode(), 0x42475241, {},
                                               h.player.get()),
            transition);
  // The arguments of the call must arrive in the factory's context unchanged.
  EXPECT_EQ(seen.outputBufferFormat, 0x42475241u);
  EXPECT_EQ(seen.delegate, h.player.get());
  EXPECT_EQ(seen.outputDisplayMode, h.player->outputDisplayMode());
}

}  // namespace
}  // namespace engine::queueplayer
