/*
 * Pulls pictures out of a clip item and checks what it hands over when the session has a picture,
 * has none, or has ended. The fixture's make() builds the item, initializeAndPlay() leaves one
 * 1920 x 1080 picture waiting in the session, and pull() asks for the next on the delegate's
 * queue. From there a test pushes further pictures or ends the session, and reads the outcome from
 * the item, the delegate's calls and the log.
 */
#include "engine/render/SystemGpuDevice.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/MediaItemFixture.h"

namespace engine::items {
namespace {

TEST_F(MediaItemTest, NothingIsDeliveredBeforeTheItemIsReady) {
  make(clip());
  // The item has not started reading nor been told that it is ready, the steps initializeAndPlay()
  // would add.
  onQueue([&] { session_->initialize(); });
  EXPECT_EQ(pull(), nullptr);
  EXPECT_EQ(log_.linesWith("Error: Asking to prepare while not ready for item 'Name: clip.mov UID:"), 1u);
}

TEST_F(MediaItemTest, TakesOrPeeksPicturesAndRepeatsTheLastWhenNoneIsDecoded) {
  make(clip());
  initializeAndPlay();
  const auto first = pull();
  ASSERT_NE(first, nullptr);
  std::uint32_t bytes = 0;
  onQueue([&] {
    EXPECT_NE(item_->nextAudioSamples(1920, &bytes), nullptr);
    EXPECT_EQ(item_->nextAudioSamples(1920, &bytes), nullptr) << "one audio block per picture";
  });
  EXPECT_EQ(session_->audioRequests, std::vector<std::uint32_t>{1920});

  // The session is empty now, so both pulls return the same buffer, and each adds one to the
  // duplicate count.
  EXPECT_EQ(pull(), first);
  EXPECT_EQ(pull(), first);
  EXPECT_EQ(item_->duplicatedFramesCount(), 2);
  EXPECT_TRUE(item_->currentPixelBufferIsMissing() == false);
  onQueue([&] { EXPECT_EQ(item_->nextAudioSamples(1920, &bytes), nullptr) << "a repeated picture takes no audio"; });

  const auto second = item_fakes::picture(1920, 1080, k2vuy, 1);
  onQueue([&] { session_->push(second); });
  EXPECT_EQ(pull(false), second->imageBuffer()) << "a peek shows the next picture";
  onQueue([&] { EXPECT_EQ(item_->nextClosedCaptionSampleBuffer(), nullptr) << "a peek sends no captions"; });
  EXPECT_EQ(pull(), second->imageBuffer()) << "the peeked picture is still there to take";
  // Picture 1 at 25 fps starts at 1/25 s.
  EXPECT_EQ(item_->lastDequeuedFramePTS(), pm::MediaTime::make(1, 25));
  // Two repeats give a single start line, and the stop line carries their number, 2.
  EXPECT_EQ(log_.linesWith("Error: Video frame not decompressed yet. Start duplicating frames ''clip.mov' (UID: '"), 1u);
  EXPECT_EQ(log_.linesWith("Video frame now decompressed. Stop duplicating frames ''clip.mov' (UID: '" +
                           item_->uniqueID() + "')' (2)"),
            1u);
}

// The session's time is the start of the picture handed out; while playing
// the player chooses after that picture has played, so it counts then.
TEST_F(MediaItemTest, APictureHandedOutWhilePlayingCountsAsPlayed) {
  make(clip());
  initializeAndPlay();
  onQueue([&] { session_->setElapsedSeconds(1.0); });
  ASSERT_NE(pull(), nullptr);
  EXPECT_DOUBLE_EQ(item_->elapsedTime().seconds(), 1.0);
  // The picture starts at 1.0 s and lasts 1000/25000 = 0.04 s, so 1.04 s have played; the peek
  // below takes that off again.
  EXPECT_DOUBLE_EQ(item_->secondsPlayed(), 1.04);
  EXPECT_NEAR(item_->secondsLeftToPlay(), item_->remainingTime().seconds() - 0.04, 1e-9);
  pull(false);
  EXPECT_DOUBLE_EQ(item_->secondsPlayed(), 1.0) << "a picture held while paused has not played";
}

TEST_F(MediaItemTest, DuplicateLinesNameTheKindOfClip) {
  const std::pair<std::int32_t, const char*> rows[] = {
      {kClipTypeMovie, "Error: Video frame not decompressed yet. Start duplicating frames"},
      {kClipTypeNetworkStream, "Error: Stream Item - no frames available (slow reading). Start duplicating frames"},
      {kClipTypeLiveEvent, "Error: Video frame not decompressed yet. Start duplicating frames"},
  };
  for (const auto& [type, text] : rows) {
    // The log lives through all the rows, and the first and last expect the same text, so each row
    // measures the rise from its own starting count.
    const auto before = log_.linesWith(text);
    make(clip(), {.clipType = type});
    initializeAndPlay();
    // This pull takes the waiting picture; the second finds none and starts the duplicates.
    pull();
    pull();
    EXPECT_EQ(log_.linesWith(text), before + 1) << type;
  }
}

TEST_F(MediaItemTest, HoldingTheFirstFrameOnlyPeeks) {
  make(clip({{"itemHoldFirstFrame", platform::Value(true)}}));
  initializeAndPlay();
  const auto held = pull();
  EXPECT_EQ(pull(), held);
  // Both pulls allowed a dequeue, yet picture 0 must still be in the session.
  onQueue([&] {
    EXPECT_NE(session_->nextVideoSampleBuffer(), nullptr) << "the held picture was never taken";
  });
}

TEST_F(MediaItemTest, LiveInputNotPlayingHoldsItsPlaybackTime) {
  make({{"itemIsZiraInput", platform::Value(true)},
        {"itemZiraSource", std::shared_ptr<media::CVNZiraSource>()},
        {"itemOutputBufferFormat", platform::Value(std::int64_t{k2vuy})}},
       {.clipType = kClipTypeLiveInput});
  initializeAndPlay();
  // Passes playback status 1 where pull() passes kPlaybackStatusPlaying. The call uses up picture
  // 0, so the next pull gets the 1280 x 720 one and the last pull has to repeat it.
  onQueue([&] { item_->nextPixelBufferByAllowingItemToDequeue(true, 1); });
  EXPECT_TRUE(session_->heldPlaybackTime);
  EXPECT_FALSE(session_->disablePlaybackPTSUpdate());
  onQueue([&] { session_->push(item_fakes::picture(1280, 720, k2vuy, 1)); });
  pull();
  EXPECT_FALSE(session_->heldPlaybackTime);
  EXPECT_EQ(item_->videoFrameSize(), (foundation::Size{1280, 720})) << "a live input follows its picture size";
  pull();
  EXPECT_EQ(log_.linesWith("Error: Vovi Item - no frames available. Start duplicating frames"), 1u);
}

TEST_F(MediaItemTest, PicturesOfAnotherFormatAreRefusedAndOfAnotherSizeCentred) {
  make(clip());
  initializeAndPlay();
  const auto first = pull();
  onQueue([&] { session_->push(item_fakes::picture(1920, 1080, pm::kPixelFormat32BGRA, 1)); });
  EXPECT_EQ(pull(), first) << "the previous picture stays";
  EXPECT_EQ(log_.linesWith("Error: Picture in format 'BGRA' instead of '2vuy' refused for item"), 1u);

  onQueue([&] { session_->push(item_fakes::picture(1280, 720, k2vuy, 2, 0x55)); });
  const auto centred = pull();
  ASSERT_EQ(centred->width(), 1920u);
  ASSERT_EQ(centred->height(), 1080u);
  // Centring leaves borders of 320 columns and 180 rows. Bytes 0 and 1 lie in the top left corner,
  // where 0x80 and 0x10 are the chroma and luma of black.
  EXPECT_EQ(centred->baseAddress()[0], 0x80);
  EXPECT_EQ(centred->baseAddress()[1], 0x10);
  // At two bytes a pixel, row 540 and column 960 is the middle of the output, inside the pushed
  // picture.
  EXPECT_EQ(centred->baseAddress()[540 * centred->bytesPerRow() + 960 * 2], 0x55);
}

TEST_F(MediaItemTest, FinishedSessionFinishesTheItemAndHandsOutVANC) {
  make(clip());
  initializeAndPlay();
  pull();
  auto last = item_fakes::picture(1920, 1080, k2vuy, 1);
  last->createSampleAttachmentsIfNeeded();
  last->setSampleAttachment(0, "VANCPackets", platform::Value(platform::Array{platform::Value("packet")}));
  onQueue([&] { session_->push(last); });
  pull();
  EXPECT_EQ(item_->VANCPackets().size(), 1u);
  pull();
  EXPECT_TRUE(item_->VANCPackets().empty()) << "a repeated picture carries no packets";
  // The end is noticed in the next pull, which finds no picture left.
  session_->setFinished(true);
  pull();
  EXPECT_TRUE(item_->isFinished());
  EXPECT_EQ(item_->itemState(), kItemStateFinished);
  EXPECT_EQ(delegate_.calls().back(), "rendered all");
  EXPECT_TRUE(delegate_.allCallsOnQueue());
}

// A decoder behind its player: the last picture is taken before decoding
// has ended, and the session ends in a later call that hands out nothing.
// On either path the item finishes then, or the output holds its last frame
// and the playlist stops there for good.
TEST_F(MediaItemTest, ASessionEndingWithNoPictureLeftFinishesTheItem) {
  std::string reason;
  const auto device = render::systemGpuDevice(&reason);
  if (!device && testing_support::gpuIsRequired()) FAIL() << "No GPU: " << reason;
  for (const bool gpu : {false, true}) {
    // Without a device only the CPU round runs; where a GPU is required the test has already
    // failed above.
    if (gpu && !device) continue;
    SCOPED_TRACE(gpu ? "GPU" : "CPU");
    make(clip());
    item_->setMetalAPIEnabled(gpu);
    if (gpu) item_->setMetalDevice(device.get());
    initializeAndPlay();
    // One output step on either path: the CPU path asks for a pixel buffer, the GPU path prepares
    // a texture and then fetches it, here with no command buffer.
    const auto deliver = [&] {
      onQueue([&] {
        if (!gpu) {
          item_->nextPixelBufferByAllowingItemToDequeue(true, kPlaybackStatusPlaying);
          return;
        }
        item_->prepareNextTextureUsingCommandBuffer(nullptr, true, kPlaybackStatusPlaying);
        item_->nextTexture();
      });
    };
    // Takes the single picture that initializeAndPlay() pushed. The second call finds none while
    // the session still runs, the third finds none after it has ended.
    deliver();
    ASSERT_EQ(item_->duplicatedFramesCount(), 0) << "the last picture was taken";
    deliver();
    EXPECT_FALSE(item_->isFinished()) << "decoding has not ended";
    session_->setFinished(true);
    deliver();
    EXPECT_TRUE(item_->isFinished());
    EXPECT_EQ(delegate_.calls().back(), "rendered all");
  }
}

}  // namespace
}  // namespace engine::items
