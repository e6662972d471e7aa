// The GPU path draws in the mixer's graphic context: what it clears to
// follows the context, and a change made from another thread while frames
// render (as the engine's key-only switch makes it) falls between two frames
// and reaches the frames after it. Run under the thread sanitizer too.
#include <atomic>
#include <thread>

#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/mixer/MixerHarness.h"

namespace mixer_tests {
namespace {

class GpuMixerGraphicContextTest : public MixerHarness {
 protected:
  // The alpha of the next frame's first pixel; the graphics layer draws
  // nothing without clips, so it is the clear colour's.
  int alphaOfNextFrame() {
    engine::mixer::MixerFrame frame;
    EXPECT_TRUE(mixer->copyNextPixelBuffer(&frame, engine::mixer::FrameWait::ForFrame));
    if (!frame.picture) return -1;
    frame.picture->lockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
    const int alpha = frame.picture->baseAddress()[3];
    frame.picture->unlockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
    return alpha;
  }
  void setTransparent(bool transparent) {
    mixer->changeGraphicContext([transparent](engine::CVNGraphicContext& context) {
      context.setIsTransparent(transparent);
    });
  }
};

TEST_F(GpuMixerGraphicContextTest, AChangeFromAnotherThreadReachesTheFramesAfterIt) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  useGpuPath();
  wireUp(mode(64, 36), kBGRA);
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  // A 'BGRA' output's context is transparent.
  EXPECT_EQ(alphaOfNextFrame(), 0);

  std::atomic<bool> framesTaken{false};
  std::thread engineThread([&] {
    for (bool transparent = false; !framesTaken; transparent = !transparent) {
      setTransparent(transparent);
      std::this_thread::yield();
    }
    setTransparent(false);
  });
  for (int frame = 0; frame < 8; ++frame) {
    const int alpha = alphaOfNextFrame();
    EXPECT_TRUE(alpha == 0 || alpha == 255) << alpha;
  }
  framesTaken = true;
  engineThread.join();

  // Frames rendered before the last change may still show the one before.
  for (int frame = 0; frame <= engine::mixer::primedFramesFor(*mode(64, 36)); ++frame) alphaOfNextFrame();
  EXPECT_EQ(alphaOfNextFrame(), 255);
  EXPECT_EQ(mixer->stopMixer(), std::nullopt);
}

}  // namespace
}  // namespace mixer_tests
