#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dispatch/Thread.h"
#include "tests/engine/mixer/MixerHarness.h"
#include "tests/common/RunLoopWait.h"

namespace mixer_tests {
namespace {

using engine::mixer::CVNVideoMixer;
using engine::mixer::MixerFrame;
using engine::mixer::FrameWait;
using engine_host::frameNumberOf;

constexpr auto kFrame = std::chrono::milliseconds(20);  // 50 fps

std::int64_t pullFrameNumber(CVNVideoMixer& mixer, FrameWait wait = FrameWait::UntilSlot) {
  MixerFrame frame;
  EXPECT_TRUE(mixer.copyNextPixelBuffer(&frame, wait));
  return frame.picture ? frameNumberOf(*frame.picture) : -2;
}

TEST(MixerFormats, AcceptedFormatsAndTheirNames) {
  struct Case {
    platform::media::FourCharCode format;
    bool accepted;
    const char* name;
  };
  const Case cases[] = {
      {0x32767579, true, "2vuy 8-bit"}, {0x42475241, true, "BGRA"},
      {0x52474241, true, "RGBA"},       {0x76323130, true, "yuv 10-bit"},
      {0x5231324D, false, "Format not specified"},
      {0x72323130, false, "1915892016"},  // 'r210' by its decimal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CVNVideoMixer::isBufferFormatAccepted(c.format), c.accepted) << c.name;
    EXPECT_EQ(CVNVideoMixer::descriptionForBufferFormat(c.format), c.name);
  }
}

class MixerStartTest : public MixerHarness {};

TEST_F(MixerStartTest, ChecksFailWithTheirTexts) {
  struct Case {
    const char* what;
    bool output;
    bool hostDelegate;
    platform::media::FourCharCode format;
    std::int32_t width;
    std::string expected;
  };
  const std::string r210Mode = pluginframework::CVNDisplayMode::descriptionForDisplayMode(mode(64, 36).get());
  const Case cases[] = {
      {"no output, no delegate", false, false, k2vuy, 64, "No selected output"},
      {"no host delegate", true, false, k2vuy, 64, "Video Mixer has no Delegate for MainQueue"},
      {"r210", true, true, 0x72323130, 64, "Invalid DisplayMode/BufferFormat: " + r210Mode + " 1915892016"},
      // Without the GPU path nothing fills 'v210': refused rather than black.
      {"v210 without the GPU path", true, true, 0x76323130, 64,
       "Invalid DisplayMode/BufferFormat: " + r210Mode + " yuv 10-bit"},
      {"zero width", true, true, k2vuy, 0,
       "Invalid DisplayMode/BufferFormat: " + pluginframework::CVNDisplayMode::descriptionForDisplayMode(mode(0, 36).get()) +
           " 2vuy 8-bit"},
  };
  for (const auto& c : cases) {
    auto fresh = CVNVideoMixer::create();
    if (c.output) fresh->setSelectedOutput(std::make_shared<engine_host::TestOutput>(mode(c.width, 36), c.format));
    if (c.hostDelegate) fresh->setMainQueueDelegate(&host);
    fresh->setDelegate(&engineSide);
    EXPECT_EQ(fresh->startMixer().value_or("started"), c.expected) << c.what;
    EXPECT_FALSE(fresh->isRunning()) << c.what;
  }
}

// A 16:9 SD output: the view is 1024 wide over 720 output pixels, scrolled
// to its origin at zoom 1, not flipped, and the projection maps its corners
// to the clip space's (y up).
TEST_F(MixerStartTest, DisplayModeSizesTheGraphicContextAndItsProjection) {
  auto out = std::make_shared<engine_host::TestOutput>(mode(720, 576), k2vuy);
  out->forces169 = true;
  mixer->setSelectedOutput(out);
  auto& context = mixer->graphicContext();
  mixer->setDisplayMode(mode(1920, 1080, 1, 25));
  mixer->setDisplayMode(mode(720, 576, 1, 25));
  EXPECT_EQ(context.viewSize(), (foundation::Size{1024, 576}));
  EXPECT_EQ(context.horizontalScrollValue(), 0);
  EXPECT_EQ(context.verticalScrollValue(), 0);
  EXPECT_EQ(context.zoomValue(), 1);
  EXPECT_DOUBLE_EQ(context.horizontalZoomValue(), 1024.0 / 720);
  const auto& m = context.projectionMatrix();
  const auto project = [&](float x, float y) {
    const foundation::Vector4 clip = m * foundation::Vector4{x, y, 0, 1};
    return std::pair{clip[0], clip[1]};
  };
  EXPECT_FALSE(context.isScreenPreview());
  EXPECT_FALSE(context.flipHorizontal());
  EXPECT_EQ(context.name(), "VideoMixer Graphic Context");
  EXPECT_EQ(project(0, 0), (std::pair{-1.0f, -1.0f}));
  EXPECT_EQ(project(1024, 576), (std::pair{1.0f, 1.0f}));
  EXPECT_FLOAT_EQ(m.columns[2][2], 0.5f);
  EXPECT_FLOAT_EQ(m.columns[3][2], 0.5f);
}

// About 120 ms of output is primed, never fewer than three frames.
TEST_F(MixerStartTest, StartPrimesFramesForAbout120msOfOutput) {
  const struct {
    std::int64_t frameDuration;
    std::int32_t timeScale;
    std::size_t primed;
  } rows[] = {{1001, 24000, 3}, {1000, 25000, 3}, {1001, 30000, 4}, {1000, 50000, 6}, {1001, 60000, 8}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.timeScale) + "/" + std::to_string(row.frameDuration));
    const auto outputMode = mode(64, 36, row.frameDuration, row.timeScale);
    EXPECT_EQ(engine::mixer::primedFramesFor(*outputMode), static_cast<int>(row.primed));
    wireUp(outputMode);
    const std::size_t before = rendersBegun();
    ASSERT_EQ(mixer->startMixer(), std::nullopt);
    EXPECT_EQ(rendersBegun() - before, row.primed);
    mixer->stopMixer();
  }
}

TEST_F(MixerStartTest, ASecondStartAndASecondStopAreRefused) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  EXPECT_EQ(mixer->startMixer().value_or(""), "VideoMixer must be stopped before starting it again");
  EXPECT_EQ(mixer->mainQueuePlayer()->displayName(), "MainQueue");

  EXPECT_EQ(mixer->stopMixer(), std::nullopt);
  EXPECT_EQ(mixer->bufferFormat(), engine::mixer::kFormatNotSpecified);
  EXPECT_EQ(mixer->stopMixer().value_or(""), "VideoMixer must be started before to be stopped");
  MixerFrame frame;
  EXPECT_FALSE(mixer->copyNextPixelBuffer(&frame));
}

// Every frame's render waits on the main queue player's step: its thread keeps
// the output's clock as the rendering thread does, where the system allows it.
TEST_F(MixerStartTest, TheMainQueuePlayersThreadRunsRaised) {
  std::string refused;
  bool allowed = false;
  std::thread([&] { allowed = platform::raiseCurrentThreadPriority(&refused); }).join();
  if (!allowed) GTEST_SKIP() << "this system refuses a raised priority: " << refused;
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  int nice = 0;
  ASSERT_TRUE(mixer->mainQueuePlayer()->playerItemDelegateDispatchQueue()->sync(
      [&] { nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }, std::chrono::seconds(2)));
  EXPECT_LT(nice, 0);
}

TEST_F(MixerStartTest, AStalledFirstRenderFailsTheStartAtThePrimingLimit) {
  wireUp();
  control->stalling = true;
  std::optional<std::string> result;
  std::atomic<bool> done{false};
  const auto before = clock.now();
  std::thread starter([&] {
    result = mixer->startMixer();
    done = true;
  });
  ASSERT_TRUE(testing_support::advanceClockUntil(clock, std::chrono::milliseconds(100), [&] { return done.load(); }, 200));
  starter.join();
  EXPECT_EQ(result.value_or(""), "VideoMixer: the first frames could not be rendered in time");
  EXPECT_GE(clock.now() - before, engine::mixer::kPrimingTimeout) << "slow first frames are waited for";
  EXPECT_FALSE(mixer->isRunning());
}

class MixerFramesTest : public MixerHarness {};

// The output rates the frame path is checked at: 25 fps keeps the fewest
// frames ahead, 50 fps twice as many.
const std::int64_t kFrameDurationsOver50000[] = {2000, 1000};

// Frame n carries n: it leaves on pull n, as many pulls after its render
// began as frames are primed.
TEST_F(MixerFramesTest, EachFrameLeavesThePrimedNumberOfPullsAfterItsRenderBegan) {
  for (const std::int64_t frameDuration : kFrameDurationsOver50000) {
    SCOPED_TRACE(frameDuration);
    const auto outputMode = mode(64, 36, frameDuration, 50000);
    const std::size_t primed = engine::mixer::primedFramesFor(*outputMode);
    wireUp(outputMode);
    const std::size_t before = rendersBegun();
    ASSERT_EQ(mixer->startMixer(), std::nullopt);
    for (std::int64_t n = 0; n < 8; ++n) {
      ASSERT_TRUE(testing_support::waitForCondition(
          [&] { return rendersBegun() - before == static_cast<std::size_t>(n) + primed; }));
      EXPECT_EQ(pullFrameNumber(*mixer), n);
    }
    mixer->stopMixer();
  }
}

TEST_F(MixerFramesTest, FailedRendersGoOutBlackOnTimeAndTheQueueRecovers) {
  for (const std::int64_t frameDuration : kFrameDurationsOver50000) {
    SCOPED_TRACE(frameDuration);
    const auto outputMode = mode(64, 36, frameDuration, 50000);
    const std::int64_t primed = engine::mixer::primedFramesFor(*outputMode);
    wireUp(outputMode);
    const std::size_t before = rendersBegun();
    ASSERT_EQ(mixer->startMixer(), std::nullopt);
    {
      const std::lock_guard lock(control->mutex);
      control->failing = true;
    }
    for (std::int64_t n = 0; n < primed; ++n) EXPECT_EQ(pullFrameNumber(*mixer), n);
    // No clock advance needed: a failed render still finishes its frame, in black.
    for (std::int64_t n = 0; n < primed; ++n) EXPECT_EQ(pullFrameNumber(*mixer), -1);
    // The renders started by those pulls were started while failing; they go out black too.
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return rendersBegun() - before == static_cast<std::size_t>(3 * primed); }));
    {
      const std::lock_guard lock(control->mutex);
      control->failing = false;
    }
    for (std::int64_t n = 0; n < primed; ++n) EXPECT_EQ(pullFrameNumber(*mixer), -1);
    EXPECT_EQ(pullFrameNumber(*mixer), 3 * primed);
    mixer->stopMixer();
  }
}

// A pull waits two frame durations or 80 ms, whichever is longer, before
// black: an output's buffer of about 100 ms still airs a frame ready by then.
TEST_F(MixerFramesTest, AStalledRenderGivesBlackAfterItsWaitThenFramesResumeInOrder) {
  const struct {
    std::int64_t frameDuration;  // over 50000
    std::chrono::milliseconds wait;
  } rows[] = {{1000, std::chrono::milliseconds(80)}, {4000, std::chrono::milliseconds(160)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frameDuration);
    const auto outputMode = mode(64, 36, row.frameDuration, 50000);
    const std::int64_t primed = engine::mixer::primedFramesFor(*outputMode);
    wireUp(outputMode);
    ASSERT_EQ(mixer->startMixer(), std::nullopt);
    {
      const std::lock_guard lock(control->mutex);
      control->stalling = true;
    }
    for (std::int64_t n = 0; n < primed; ++n) EXPECT_EQ(pullFrameNumber(*mixer), n);

    const auto before = clock.now();
    std::atomic<std::int64_t> pulled{-2};
    std::thread output([&] { pulled = pullFrameNumber(*mixer); });
    ASSERT_TRUE(testing_support::advanceClockUntil(clock, std::chrono::milliseconds(5),
                                                   [&] { return pulled.load() != -2; }, 100));
    output.join();
    EXPECT_EQ(pulled.load(), -1);
    EXPECT_GE(clock.now() - before, row.wait);

    releaseStall();
    for (std::int64_t n = primed; n < primed + 4; ++n) EXPECT_EQ(pullFrameNumber(*mixer), n);
    mixer->stopMixer();
  }
}

// A paced or free-running output has no slot to miss: its pull waits for the
// frame however long the render takes, up to the guard against a render
// that never ends.
TEST_F(MixerFramesTest, APullOffTheOutputsClockWaitsForItsFrameUpToTheHangGuard) {
  const auto outputMode = mode(64, 36, 1000, 50000);
  const std::int64_t primed = engine::mixer::primedFramesFor(*outputMode);
  wireUp(outputMode);
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  {
    const std::lock_guard lock(control->mutex);
    control->stalling = true;
  }
  for (std::int64_t n = 0; n < primed; ++n) EXPECT_EQ(pullFrameNumber(*mixer, FrameWait::ForFrame), n);

  const auto before = clock.now();
  std::atomic<std::int64_t> pulled{-2};
  std::thread output([&] { pulled = pullFrameNumber(*mixer, FrameWait::ForFrame); });
  EXPECT_FALSE(testing_support::advanceClockUntil(clock, std::chrono::milliseconds(500),
                                                  [&] { return pulled.load() != -2; }, 10))
      << "5 s into a stalled render, still waiting";
  ASSERT_TRUE(testing_support::advanceClockUntil(clock, std::chrono::milliseconds(500),
                                                 [&] { return pulled.load() != -2; }, 100));
  output.join();
  EXPECT_EQ(pulled.load(), -1) << "black once the render seems never to end";
  EXPECT_GE(clock.now() - before, engine::mixer::kLongestWaitForFrame);

  releaseStall();
  EXPECT_EQ(pullFrameNumber(*mixer, FrameWait::ForFrame), primed) << "the late frame still goes out, after the black";
  mixer->stopMixer();
}

// At 50 fps the frames kept ahead ride out a render held up for 100 ms:
// each pull finds its frame without waiting, so none goes out late or black
// (with three ahead, the fourth pull waited for the stall's end).
TEST_F(MixerFramesTest, At50fpsARenderStallOf100msCostsNoSlot) {
  wireUp(mode(64, 36, 1000, 50000));
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  {
    const std::lock_guard lock(control->mutex);
    control->stalling = true;
  }
  const auto stallEnds = clock.now() + std::chrono::milliseconds(100);
  for (std::int64_t slot = 0; slot < 12; ++slot) {
    if (clock.now() >= stallEnds) releaseStall();
    std::atomic<std::int64_t> pulled{-2};
    std::thread output([&] { pulled = pullFrameNumber(*mixer); });
    // A pull left waiting on the test clock would return only once it moved.
    if (!testing_support::waitForCondition([&] { return pulled.load() != -2; }, "the pull's frame"))
      releaseStall();
    output.join();
    EXPECT_EQ(pulled.load(), slot);
    clock.advance(kFrame);
  }
  EXPECT_EQ(mixer->blackFramesSent(), 0u);
}

TEST_F(MixerFramesTest, AudioFollowsThe2997CadenceAndIsSilentWithoutItems) {
  wireUp(mode(64, 36, 1001, 30000));
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  std::uint32_t total = 0;
  for (int n = 0; n < 5; ++n) {
    MixerFrame frame;
    ASSERT_TRUE(mixer->copyNextPixelBuffer(&frame));
    ASSERT_NE(frame.audio, nullptr);
    const std::vector<std::uint8_t> silence(frame.audioFrameCount * engineSide.asbd.bytesPerFrame, 0);
    EXPECT_EQ(std::memcmp(frame.audio, silence.data(), silence.size()), 0);
    EXPECT_EQ(frame.closedCaption, nullptr) << "the placeholder goes out as null";
    EXPECT_NE(frame.timecode, nullptr);
    total += frame.audioFrameCount;
  }
  EXPECT_EQ(total, 8008u);
}

// A black frame takes the slot of the frame that was late, and slots the
// output left out (its pull held back past their air time) are gone: the
// frames after them, the ones primed before included, carry the sound the
// output asks for in the slot they go out in, and the black one carries its
// own slot's silence.
TEST_F(MixerFramesTest, AudioCadenceFollowsTheOutputsSlotsAcrossABlackFrameOrLeftOutSlots) {
  struct Case {
    const char* what;
    bool stall;                  // the first render after priming stalls: black goes out in its slot
    std::uint64_t slotsLeftOut;  // by the output once the primed frames are out
  };
  const Case cases[] = {{"a black frame", true, 0}, {"two slots left out", false, 2}};
  for (const Case& c : cases) {
    for (const std::int32_t timeScale : {30000, 60000}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(timeScale));
      // The output's cadence: whole samples up to the start of each frame.
      const auto cadence = [timeScale](std::uint64_t slot) {
        const auto start = [timeScale](std::uint64_t n) { return n * 48000 * 1001 / timeScale; };
        return static_cast<std::uint32_t>(start(slot + 1) - start(slot));
      };
      const auto outputMode = mode(64, 36, 1001, timeScale);
      const int primed = engine::mixer::primedFramesFor(*outputMode);
      wireUp(outputMode);
      ASSERT_EQ(mixer->startMixer(), std::nullopt);
      {
        const std::lock_guard lock(control->mutex);
        control->stalling = c.stall;
      }
      std::uint64_t slot = 0;
      std::vector<std::int64_t> pictures;
      const auto pullAndCheck = [&] {
        mixer->outputWillPullSlot(slot);
        MixerFrame frame;
        ASSERT_TRUE(mixer->copyNextPixelBuffer(&frame));
        EXPECT_EQ(frame.audioFrameCount, cadence(slot)) << "slot " << slot;
        pictures.push_back(frameNumberOf(*frame.picture));
        ++slot;
      };
      for (int n = 0; n < primed; ++n) pullAndCheck();
      slot += c.slotsLeftOut;
      std::atomic<bool> pulled{false};
      std::thread output([&] {
        pullAndCheck();
        pulled.store(true);
      });
      ASSERT_TRUE(testing_support::advanceClockUntil(clock, std::chrono::milliseconds(5),
                                                     [&] { return pulled.load(); }, 1000));
      output.join();
      releaseStall();
      for (int n = 0; n < 12; ++n) pullAndCheck();
      // Every frame in order, with black in the stalled frame's slot.
      std::vector<std::int64_t> expected;
      for (std::int64_t frame = 0; expected.size() < pictures.size(); ++frame) {
        if (c.stall && frame == primed) expected.push_back(-1);
        expected.push_back(frame);
      }
      EXPECT_EQ(pictures, expected);
      mixer->stopMixer();
    }
  }
}

TEST_F(MixerFramesTest, RenderingRatioIsZeroWhenReadAgainWithoutNewFrames) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  mixer->renderingPerformanceRatio();
  EXPECT_EQ(mixer->renderingPerformanceRatio(), 0.0);
}

TEST_F(MixerFramesTest, StopWhileTheOutputPullsInALoop) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  std::atomic<int> pulls{0};
  std::atomic<bool> stopped{false};
  std::thread output([&] {
    MixerFrame frame;
    while (mixer->copyNextPixelBuffer(&frame)) {
      ++pulls;
      if (frame.audio) [[maybe_unused]] volatile std::uint8_t first = frame.audio[0];
    }
    stopped = true;
  });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return pulls.load() > 20; }, "pulls"));
  EXPECT_EQ(mixer->stopMixer(), std::nullopt);
  ASSERT_TRUE(testing_support::advanceClockUntil(clock, kFrame, [&] { return stopped.load(); }, 100));
  output.join();
}

}  // namespace
}  // namespace mixer_tests
