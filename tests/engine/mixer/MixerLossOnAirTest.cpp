// The mixer counts what the output lost on air as each slot showed it, and
// only while something plays: an idle output's black frames and late slots
// count for nothing, a black frame shown again in slots the output left out
// counts as black, a picture shown again as late.
#include <atomic>
#include <thread>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/engine/ReadyClipSession.h"
#include "tests/engine/mixer/MixerHarness.h"

namespace mixer_tests {
namespace {

namespace pm = platform::media;
using engine::mixer::MixerFrame;

// An hour-long clip of pictures, ready at once.
class ReadyPicturesSession final : public engine_host::ReadyClipSession {
 public:
  ReadyPicturesSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue)
      : engine_host::ReadyClipSession(std::move(delegate), std::move(queue), media::kContentVideoOnly, 25) {}
  pm::SampleBufferRef nextVideoSampleBuffer() override {
    std::shared_ptr<pm::PixelBuffer> image;
    pm::PixelBuffer::create(64, 36, pm::kPixelFormat422YpCbCr8, {}, &image);
    return pictureSample(std::move(image), picture_++);
  }

 private:
  std::int64_t picture_ = 0;
};

// Numbered frames, each after a step of the player, as the mixer's own renderers step it.
class SteppingRenderer final : public engine::render::FrameRenderer {
 public:
  SteppingRenderer(engine::queueplayer::CVNQueuePlayer& player,
                   std::shared_ptr<engine_host::NumberedFrameRenderer::Control> control)
      : player_(player), numbered_(std::move(control)) {}
  bool prepare(const engine::render::RenderTarget& target, std::string* error) override {
    return numbered_.prepare(target, error);
  }
  std::shared_ptr<pm::PixelBuffer> renderFrame(std::int64_t frameNumber) override {
    (void)player_.nextPixelBuffer();
    return numbered_.renderFrame(frameNumber);
  }
  void release() override { numbered_.release(); }

 private:
  engine::queueplayer::CVNQueuePlayer& player_;
  engine_host::NumberedFrameRenderer numbered_;
};

class MixerLossOnAirTest : public MixerHarness {
 protected:
  MixerLossOnAirTest() {
    mixer->setRendererFactory([control = control](engine::queueplayer::CVNQueuePlayer& player) {
      return std::make_unique<SteppingRenderer>(player, control);
    });
    const auto sessions = engine_host::readyClipSessionFactory([](auto delegate, auto queue) {
      return std::make_shared<ReadyPicturesSession>(std::move(delegate), std::move(queue));
    });
    mixer->setItemFactory([sessions] { return engine::items::CVNMediaQueuePlayerItem::create(sessions); });
    host.setRepeat(engine::items::ItemDictionary{{"itemURL", platform::Value("/clips/ready.mov")}});
    wireUp(mode(64, 36, 1000, 25000));
  }

  // The output pulls its next slot, after `leftOut` slots it was too late for.
  MixerFrame pull(std::uint64_t leftOut = 0) {
    slot_ += leftOut;
    output->latePulls += leftOut;
    mixer->outputWillPullSlot(slot_++);
    MixerFrame frame;
    EXPECT_TRUE(mixer->copyNextPixelBuffer(&frame, engine::mixer::FrameWait::ForFrame));
    clock.advance(std::chrono::milliseconds(40));
    return frame;
  }
  bool pullUntilPlaying(bool playing) {
    return testing_support::runMainLoopUntil([&] { return pull().playing == playing; },
                                             playing ? "a frame that plays" : "a frame that does not play");
  }
  // A render stalls: the frames made before it go out, then a pull waits
  // for its slot in vain and goes out black.
  void pullBlack() {
    {
      const std::lock_guard lock(control->mutex);
      control->stalling = true;
    }
    std::atomic<bool> black{false};
    std::thread puller([&] {
      while (!black) {
        mixer->outputWillPullSlot(slot_++);
        MixerFrame frame;
        EXPECT_TRUE(mixer->copyNextPixelBuffer(&frame));
        black = engine_host::frameNumberOf(*frame.picture) == -1;
      }
    });
    EXPECT_TRUE(testing_support::advanceClockUntil(clock, std::chrono::milliseconds(10), [&] { return black.load(); },
                                                   1000));
    puller.join();
    releaseStall();
  }
  // A clip's repeated pictures are left out: a busy machine has the clip's pictures late at times.
  std::string lost() {
    const auto counts = mixer->lostOnAir();
    return std::to_string(counts.black) + " black, " + std::to_string(counts.latePulls) + " late, " +
           std::to_string(counts.heldBack) + " held back";
  }

 private:
  std::uint64_t slot_ = 0;
};

TEST_F(MixerLossOnAirTest, CountsWhatTheSlotsShowedOnlyWhileSomethingPlays) {
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  pullBlack();
  pull(2);
  pull();
  EXPECT_EQ(lost(), "0 black, 0 late, 0 held back") << "before Play";

  ASSERT_TRUE(mixer->startPlayback());
  ASSERT_TRUE(pullUntilPlaying(true));
  pull(2);
  EXPECT_EQ(lost(), "0 black, 2 late, 0 held back") << "a picture shown again";
  pullBlack();
  EXPECT_EQ(lost(), "1 black, 2 late, 0 held back") << "black for want of a frame";
  pull(3);
  EXPECT_EQ(lost(), "4 black, 2 late, 0 held back") << "the black frame shown again in the slots left out";

  mixer->stopPlayback();
  ASSERT_TRUE(pullUntilPlaying(false));
  pull();
  const std::string stopped = lost();
  pullBlack();
  pull(2);
  pull();
  EXPECT_EQ(lost(), stopped) << "after the playlist stopped";
}

}  // namespace
}  // namespace mixer_tests
