/*
 * Drives a media item against a scripted decoding session and a recording delegate. Settings need
 * the delegate and then the output display mode in place first, since applying them is what
 * creates the session. Initialising the session then fixes duration, frame rate and field order,
 * after which reading can start and pictures can be pulled. Failures along the way show up as an
 * invalid reason or a finished item rather than an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/engine/items/MediaItemFixture.h"

namespace engine::items {
namespace {

using Calls = std::vector<std::string>;

TEST_F(MediaItemTest, SettingsOutOfOrderMakeAnInvalidItemInsteadOfStopping) {
  auto item = CVNMediaQueuePlayerItem::create(item_fakes::scriptedFactory({}, &session_));
  item->applySettingsFromDictionary(clip());
  EXPECT_FALSE(item->isValid());
  EXPECT_EQ(item->invalidReason(), "Settings applied before the delegate was set");
  // The factory never ran, because the settings were refused before a session was asked for.
  EXPECT_EQ(session_, nullptr);
  item->setDelegate(&delegate_);
  // A second attempt on the same item gets one step further: the delegate is now accepted and the
  // reason changes to the next missing precondition.
  item->applySettingsFromDictionary(clip());
  EXPECT_EQ(item->invalidReason(), "Settings applied before the output display mode was set");
}

// A value of the wrong class leaves the default in place instead of being converted. The text "2"
// does not become resize mode 2, so letterbox stays, while the number 7 and the real boolean are
// taken.
TEST_F(MediaItemTest, SettingsIgnoreValuesOfAnotherClass) {
  make(clip({{"itemAllowSmartResize", platform::Value("yes")},
             {"itemResizeMode", platform::Value("2")},
             {"itemReverseFieldOrder", platform::Value(true)},
             {"itemResizeModeOption", platform::Value(7)},
             {"itemStaticOverlayLogoURL", platform::Value("/logo.png")}}));
  EXPECT_FALSE(item_->allowDeinterlace());
  EXPECT_EQ(item_->resizeMode(), kResizeModeLetterbox);
  EXPECT_TRUE(item_->explicitFieldInversion());
  EXPECT_EQ(item_->resizeModeOption(), 7);
  EXPECT_EQ(item_->staticOverlayLogoURL(), std::nullopt);
  // A path given as text is a file; the clip is named after it.
  EXPECT_EQ(item_->URL()->path(), "/media/news/clip.mov");
  EXPECT_EQ(item_->displayName(), "clip.mov");
}

// The duration is cut down to a multiple of the frame duration. With 1000 ticks per frame at 25000
// ticks a second, 10.01 s is 250.25 frames, so 250 frames or 250000 ticks remain. A still image
// with no duration of its own gets ten seconds, and an out point of 4.0 cuts that to 100000 ticks.
TEST_F(MediaItemTest, DurationIsCountedInWholeFramesOf64Bits) {
  struct Row {
    const char* what;
    ItemDictionary settings;
    bool stillImage;
    pm::MediaTime expected;
  };
  // Two rows guard the integer width. The unbounded value is the largest signed 64-bit number
  // divided by 1000 and truncated, and a day at 90000 ticks a second is 7776000000, which does not
  // fit in 32 bits.
  const Row rows[] = {
      {"10 s at 25 fps", clip({{"itemDuration", platform::Value(10.01)}}), false, pm::MediaTime::make(250000, 25000)},
      {"negative is unbounded", clip({{"itemDuration", platform::Value(-1.0)}}), false,
       pm::MediaTime::make(9223372036854775, 25000)},
      {"a day at 90 kHz ticks", clip({{"itemDuration", platform::Value(86400.0)}, {"itemTimeScale", platform::Value(90000)},
                                      {"itemFrameDuration", platform::Value(1)}}),
       false, pm::MediaTime::make(7776000000, 90000)},
      {"still image without duration", clip(), true, pm::MediaTime::make(250000, 25000)},
      {"still image ends at its out point", clip({{"itemOutPoint", platform::Value(4.0)}}), true,
       pm::MediaTime::make(100000, 25000)},
  };
  for (const auto& row : rows) {
    make(row.settings, {.stillImage = row.stillImage});
    EXPECT_EQ(session_->durationSet, row.expected) << row.what << ": " << session_->durationSet.value;
  }
}

TEST_F(MediaItemTest, MissingFrameDurationTakesTheSessionsOwnOrInvalidatesTheItem) {
  ItemDictionary settings = clip({{"itemDuration", platform::Value(4.0)}});
  settings.erase("itemFrameDuration");
  make(settings);
  // The frame length is known only once the session is initialised, so the duration is checked
  // after this step. Four seconds at the session's 25 frames a second give 100 frames of 1000
  // ticks.
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(session_->durationSet, pm::MediaTime::make(100000, 25000));
  EXPECT_EQ(item_->itemState(), kItemStateInitialized);

  // A rate of zero gives no frame length to count with, so the item turns invalid and finishes
  // instead of dividing by it.
  make(settings, {.rate = pm::MediaTime::make(0, 1)});
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(item_->invalidReason(), "No frame duration to count the frames of the clip");
  EXPECT_TRUE(item_->isFinished());
}

// A start request that comes too early is remembered as the requested state and carried out by the
// initialisation. Buffering therefore starts once, and the delegate hears "initialized" before
// "reading". The in point that is not a number does not spoil the mix point, which stays 3.5.
TEST_F(MediaItemTest, ReadingAskedBeforeInitialisationStartsWithIt) {
  make(clip({{"itemInPoint", platform::Value(std::nan(""))}, {"itemNextItemMixPoint", platform::Value(3.5)}}));
  onQueue([&] { item_->startReading(); });
  EXPECT_EQ(session_->startBufferingCalls, 0);
  EXPECT_EQ(item_->requestedItemState(), kItemStateReading);
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(session_->startBufferingCalls, 1);
  EXPECT_EQ(item_->itemState(), kItemStateReading);
  EXPECT_EQ(delegate_.calls(), (Calls{"initialized", "reading"}));
  EXPECT_TRUE(delegate_.allCallsOnQueue());
  EXPECT_TRUE(item_->hasNextItemMixPoint());
  EXPECT_EQ(item_->nextItemMixPointFromInPoint(), 3.5);
  EXPECT_EQ(session_->outputFrameDuration(), pm::MediaTime::make(1000, 25000));
}

// Covers two ways to end early: a clip the session itself declares unplayable, whose reason is
// passed on to the item, and a valid clip whose buffering refuses to start, which is logged. Both
// leave the item finished, so a caller waiting on that state is not held up.
TEST_F(MediaItemTest, InvalidClipsAndFailedStartsFinishTheItem) {
  make(clip(), {.content = media::kContentNothing, .invalidReason = std::string("Unsupported codec")});
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(item_->invalidReason(), "Unsupported codec");
  EXPECT_EQ(item_->itemState(), kItemStateFinished);

  make(clip(), {.startsBuffering = false});
  onQueue([&] {
    session_->initialize();
    item_->startReading();
  });
  EXPECT_TRUE(item_->isFinished());
  EXPECT_EQ(log_.linesWith("Error: Failed to start Buffering item ''clip.mov' (UID: '"), 1u);
}

TEST_F(MediaItemTest, LiveInputWinsOverLiveEventAndDescribesItsSource) {
  make({{"itemIsZiraEvent", platform::Value(true)},
        {"itemIsZiraInput", platform::Value(true)},
        {"itemDisplayName", platform::Value("Studio")},
        {"itemZiraSource", std::shared_ptr<media::CVNZiraSource>()},
        {"itemEndBehaviour", platform::Value(2)},
        {"itemWaitForActionCompletionCallBack", platform::Value(true)},
        {"itemVirtualSourceUniqueID", platform::Value("VS-9")}},
       {.clipType = kClipTypeLiveInput});
  // Both the event and the input flag were set, and the scripted factory filled the live session,
  // so the input flag decides which kind is built.
  ASSERT_NE(live_, nullptr);
  EXPECT_TRUE(item_->isZiraInput());
  EXPECT_TRUE(live_->waitsForAction);
  EXPECT_TRUE(item_->playForever());
  // Playing forever follows the end behaviour at the time of asking: 2 gives true, and changing it
  // to 0 on the running item gives false.
  item_->setEndBehaviour(0);
  EXPECT_FALSE(item_->playForever());
  EXPECT_EQ(item_->descriptionForLogs(),
            "'Studio' (Vovi Input 'Camera 1' - UID: '" + item_->uniqueID() + "') - VS Source ID: \"VS-9\"");
  std::optional<std::string> error;
  EXPECT_TRUE(item_->updateWithAttributes({{"itemWaitForActionCompletionCallBack", platform::Value(true)}}, &error));
  EXPECT_FALSE(live_->waitsForAction);
  // A live input forwards every scrub, even to where it is.
  onQueue([&] {
    item_->scrubToTime(0, true);
    item_->scrubToTime(0, true);
  });
  // A file clip would skip a scrub to the time it already shows. Here both requests for 0 reach
  // the session.
  EXPECT_EQ(session_->seeks.size(), 2u);
  onQueue([&] { item_->ziraSessionDidNotReceiveAnyFramesSince(*session_, 5); });
  EXPECT_EQ(delegate_.calls().back(), "no frames since 5");
}

// The dominance follows the field coded first, not the one displayed first: orders 2 and 4 both
// give 2, orders 3 and 5 both give 1. Values outside 0 to 5 give 0 and an empty text, which must
// overwrite what the caller's string held, hence the "unset" start value.
TEST_F(MediaItemTest, FieldDominanceOfEachDecoderFieldOrder) {
  const std::tuple<std::int32_t, std::int32_t, const char*> rows[] = {
      {0, 0, "/!\\ Unknown field order"},
      {1, 3, "Progressive"},
      {2, 2, "Top coded_first, top displayed first"},
      {3, 1, "Bottom coded first, bottom displayed first"},
      {4, 2, "Top coded first, bottom displayed first"},
      {5, 1, "Bottom coded first, top displayed first"},
      {6, 0, ""},
      {-1, 0, ""},
  };
  for (const auto& [order, dominance, text] : rows) {
    std::string out = "unset";
    EXPECT_EQ(CVNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(order, &out), dominance) << order;
    EXPECT_EQ(out, text) << order;
  }
  EXPECT_EQ(CVNMediaQueuePlayerItem::stringFromQueuePlayerItemState(6), "Missing state string");
}

// Odd sides are rounded up to the next even number, 1279 to 1280 and 721 to 722. If one side is
// zero the whole size is replaced by the output's, so the valid 720 is not kept.
TEST_F(MediaItemTest, VideoFrameSizeIsEvenOrTheOutputs) {
  make(clip());
  item_->setVideoFrameSize({1279, 721});
  EXPECT_EQ(item_->videoFrameSize(), (foundation::Size{1280, 722}));
  item_->setVideoFrameSize({0, 720});
  EXPECT_EQ(item_->videoFrameSize(), (foundation::Size{1920, 1080}));
}

}  // namespace
}  // namespace engine::items

namespace engine::items {
namespace {

// When the clip and the output start with different fields, the picture moves by one line so that
// its lines land in the right field. Reversing the order by hand cancels the move, and a
// progressive clip has no field order to correct.
TEST_F(MediaItemTest, ContentRectMovesOneLineWhenFieldOrdersDiffer) {
  struct Row {
    const char* what;
    std::int32_t decoderFieldOrder;
    bool reverse;
    double y;
  };
  const Row rows[] = {
      {"top first on a bottom-first output", 2, false, 1},
      {"same, inverted again by hand", 2, true, 0},
      {"bottom first on a bottom-first output", 3, false, 0},
      {"progressive", 1, false, 0},
  };
  // The mode has to be changed before make, which hands it to the new item.
  mode_ = item_fakes::displayMode(1920, 1080, 1000, 25000, pluginframework::FieldDominance::BottomFieldFirst);
  for (const auto& row : rows) {
    make(clip({{"itemReverseFieldOrder", platform::Value(row.reverse)}}), {.fieldOrder = row.decoderFieldOrder});
    onQueue([&] { session_->initialize(); });
    EXPECT_EQ(item_->contentRect(), (foundation::Rect{{0, row.y}, {1920, 1080}})) << row.what;
    // The texture origin is the content origin negated and divided by the height. One line down in
    // 1080 gives -1/1080.
    EXPECT_EQ(item_->textureRect().origin.y, -row.y / 1080) << row.what;
  }
}

// Without a graphics device the pixels themselves go one line down, the
// first line repeated, and the decoder is not asked to move them too.
TEST_F(MediaItemTest, WithoutTheGPUThePictureItselfMovesOneLineDown) {
  mode_ = item_fakes::displayMode(64, 36, 1000, 25000, pluginframework::FieldDominance::BottomFieldFirst);
  for (const auto& [decoderFieldOrder, moves] : {std::pair{2, true}, std::pair{3, false}}) {
    make(clip(), {.display = {64, 36}, .fieldOrder = decoderFieldOrder});
    onQueue([&] { session_->initialize(); });
    EXPECT_FALSE(item_->shouldInverseFieldOrder());
    auto sample = item_fakes::picture(64, 36, k2vuy, 0);
    const auto& source = *sample->imageBuffer();
    // Fills each line with its own number, so the first byte of a line later tells which source
    // line it came from. A line is 64 pixels of two bytes, 128 in all, while the step to the next
    // line must use the buffer's own row length, which may be larger.
    for (std::size_t y = 0; y < 36; ++y) std::memset(source.baseAddress() + y * source.bytesPerRow(), int(y), 128);
    onQueue([&] {
      item_->startReading();
      session_->push(sample);
      item_->decompressionSessionIsReadyForPlayback(*session_);
    });
    const auto picture = pull();
    ASSERT_NE(picture, nullptr);
    const auto lineOf = [&](std::size_t y) { return picture->baseAddress()[y * picture->bytesPerRow()]; };
    EXPECT_EQ(lineOf(0), 0) << decoderFieldOrder;
    EXPECT_EQ(lineOf(1), moves ? 0 : 1) << decoderFieldOrder;
    EXPECT_EQ(lineOf(35), moves ? 34 : 35) << decoderFieldOrder;
  }
}

// An unknown field order and an invalid rate do not make the item invalid. It falls back to
// progressive and to the output's rate, 25000/1000, which is the inverse of the output's frame
// duration of 1000/25000. Each fallback is logged once.
TEST_F(MediaItemTest, UnreadableFieldOrderAndRatePlayProgressiveAtTheOutputRate) {
  make(clip(), {.fieldOrder = 0, .rate = pm::MediaTime::invalid()});
  onQueue([&] { session_->initialize(); });
  EXPECT_FALSE(item_->isInterlaced());
  EXPECT_EQ(item_->naturalPlaybackRate(), pm::MediaTime::make(25000, 1000));
  EXPECT_EQ(log_.linesWith("cannot be read; it plays as progressive"), 1u);
  EXPECT_EQ(log_.linesWith("cannot be read; it plays at the output's"), 1u);
}

}  // namespace
}  // namespace engine::items

namespace engine::items {
namespace {

TEST_F(MediaItemTest, StartTransitionHoldsTheFirstFrameInsteadOfTheClip) {
  auto factory = item_fakes::scriptedFactory({}, &session_);
  std::shared_ptr<CVNQueuePlayerItem> transition;
  platform::Dictionary given;
  // Runs while the settings are applied, so the delegate in the context is already set. The
  // captured references let the test compare what was passed in and what the item kept.
  factory.makeStartTransition = [&](const platform::Dictionary& dictionary, const StartTransitionContext& context) {
    given = dictionary;
    EXPECT_EQ(context.delegate, &delegate_);
    transition = std::make_shared<CVNQueuePlayerItem>();
    return transition;
  };
  item_ = CVNMediaQueuePlayerItem::create(factory);
  item_->setDelegate(&delegate_);
  item_->setOutputDisplayMode(mode_);
  const platform::Dictionary transitionSettings{{"transitionName", platform::Value("Dissolve")}};
  onQueue([&] {
    item_->applySettingsFromDictionary(
        clip({{"itemStartTransition", platform::Value(transitionSettings)}, {"itemHoldFirstFrame", platform::Value(true)}}));
  });
  ASSERT_EQ(item_->startTransition(), transition);
  EXPECT_EQ(given, transitionSettings);
  EXPECT_TRUE(transition->holdFirstFrame());
  // Holding the first frame is handed over to the transition, which is shown before the clip. If
  // both kept the flag, playback would be held a second time when the clip takes over.
  EXPECT_FALSE(item_->holdFirstFrame());
  EXPECT_EQ(transition->playerItemAfterTransition(), item_);
  EXPECT_EQ((*transition->itemBDictionary())["itemURL"], platform::Value("/media/news/clip.mov"));
  transition->setPlayerItemAfterTransition(nullptr);  // as the queue player detaches a removed item
}

// 25/2 is 12.5 frames a second, near no standard rate, so it is kept and a warning is logged.
// 29971/1000 is 29.971, close enough to 30000/1001 to be replaced by it.
TEST_F(MediaItemTest, UnusualFrameRatesAreKeptAndLogged) {
  make(clip(), {.rate = pm::MediaTime::make(25, 2)});
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(item_->naturalPlaybackRate(), pm::MediaTime::make(25, 2));
  EXPECT_EQ(log_.linesWith("Warning: File uses a weird frame rate: 25/2 ('clip.mov' (UID: '"), 1u);
  make(clip(), {.rate = pm::MediaTime::make(29971, 1000)});
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(item_->naturalPlaybackRate(), pm::MediaTime::make(30000, 1001));
  // The log still holds the line from the first clip, so a count of one means the second clip
  // added no warning.
  EXPECT_EQ(log_.linesWith("weird frame rate"), 1u);
}

}  // namespace
}  // namespace engine::items
