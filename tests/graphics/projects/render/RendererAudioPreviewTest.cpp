// The renderer's audio preview on a real sound server: a private server with
// a null sink, started by the test, hears the renderer's mix while parec
// records the sink's monitor. Without the server program the test skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/PrivateSoundServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/projects/render/ItemsOnlyDataSource.h"
#include "tests/graphics/projects/render/ScriptedQueuePlayer.h"

namespace graphics::projects::render {
namespace {

using testing_support::PrivateSoundServer;

constexpr std::uint32_t kPreviewFrameSamples = 1920;  // 48 kHz at 25 frames a second
// A quarter of the 16-bit range, which leaves room to notice a mix that is too loud. The limits at
// the end of the test are fractions of this value.
constexpr double kAmplitude = 8192;

// Its current clip plays a 1 kHz sine, 16-bit stereo, from one frame to the next.
class TonePlayer final : public graphics::testing::ScriptedQueuePlayer {
 public:
  // Returns a pointer into tone_, which stays valid only until the next call. For an index other
  // than 0 it returns null and leaves the size at 0.
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes, int index) override {
    *outSizeInBytes = 0;
    if (index != 0) return nullptr;
    tone_.resize(std::size_t{sampleCount} * 2);
    // played_ runs on across calls, so the sine continues without a jump whatever the block
    // length. One period is 48000 / 1000 = 48 samples, and a block of 1920 holds 40 of them.
    for (std::uint32_t i = 0; i < sampleCount; ++i, ++played_) {
      const auto value = static_cast<std::int16_t>(kAmplitude * std::sin(2 * M_PI * 1000.0 * played_ / 48000));
      tone_[i * 2] = tone_[i * 2 + 1] = value;
    }
    *outSizeInBytes = sampleCount * 4;
    return reinterpret_cast<const std::uint8_t*>(tone_.data());
  }

 private:
  std::vector<std::int16_t> tone_;
  std::uint64_t played_ = 0;
};

TEST(RendererAudioPreviewTest, TheSoundServerHearsTheMixFrameByFrame) {
  if (!PrivateSoundServer::programsPresent()) {
    GTEST_SKIP() << "no sound server program at " << PrivateSoundServer::kServerProgram
                 << " (package pulseaudio): audio preview test skipped";
  }
  testing_support::TemporaryDirectory folder;
  // Declared after the folder it is given, so the server is gone before the folder is removed.
  PrivateSoundServer server(folder.path());
  ASSERT_TRUE(server.started()) << server.error();
  const auto recording = folder.path() / "recording.raw";
  // Recording starts before the first frame is handed out. Both fatal checks come before the
  // static switches are turned on, so an early exit leaves those untouched.
  ASSERT_TRUE(server.startRecording(recording));

  items::testing::ScopedItemDefaults defaults;
  // These two switches are static and would carry over into later tests, so they are turned off
  // again after the wait.
  CVNCGCompositionRenderer::setShouldMixAudio(true);
  CVNCGCompositionRenderer::setShouldUseAudioPreview(true);
  graphics::testing::ItemsOnlyDataSource source;
  auto item = items::CVNCGItem::createWithFrame<items::CVNCGQueuePlayerItem>({{0, 0}, {10, 10}});
  item->setQueuePlayer(std::make_shared<TonePlayer>());
  source.items = {item};
  CVNCGCompositionRenderer renderer(nullptr);
  renderer.setDataSource(&source);
  renderer.setOutputDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(320, 0, 180, 25, false),
                                platform::media::kPixelFormat32BGRA,
                                CVNCGCompositionRenderer::defaultAudioStreamBasicDescription());
  engine::CVNGraphicContext output;
  output.setIsScreenPreview(false);

  // A second of frames handed out at the output's pace, then what the monitor heard.
  const auto start = platform::Clock::current().now();
  int frames = 0;
  std::vector<std::int16_t> heard;
  std::int16_t loudest = 0;
  const bool done = testing_support::waitForCondition(
      [&] {
        // Frame n is due n * 40 ms after the start: the first at once, the last of the 25 at 960
        // ms. The loop hands out all frames that are due, so a late poll catches up.
        while (frames < 25 && platform::Clock::current().now() - start >= frames * std::chrono::milliseconds(40)) {
          std::uint32_t size = 0;
          EXPECT_NE(renderer.nextAudioSamples(kPreviewFrameSamples, &size, output), nullptr);
          ++frames;
        }
        // The recording is read again from its beginning at each poll, so the peak is worked out
        // afresh too.
        heard = PrivateSoundServer::recorded(recording);
        loudest = 0;
        for (std::int16_t sample : heard) loudest = std::max<std::int16_t>(loudest, std::abs(sample));
        // Handing out the frames is not enough: the recording must also reach 0.9 * 8192, about
        // 7373, which shows that the tone got through the server.
        return frames == 25 && loudest > 0.9 * kAmplitude;
      },
      "the mix on the sound server");
  CVNCGCompositionRenderer::setShouldUseAudioPreview(false);
  CVNCGCompositionRenderer::setShouldMixAudio(false);
  EXPECT_TRUE(done) << heard.size() / 2 << " frames recorded, loudest " << loudest;
  // The upper limit is about 8602. A tone mixed in twice would peak near 16384 and fail here.
  EXPECT_LE(loudest, 1.05 * kAmplitude) << "the mix at the tone's own level";
}

}  // namespace
}  // namespace graphics::projects::render
