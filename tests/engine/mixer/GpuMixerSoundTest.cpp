// The GPU path's sound: the graphics' sound, as the composition renderer
// gives it for the frame it drew, joins the main clip's sample for sample.
#include <cstring>
#include <vector>

#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/RealClipPlayback.h"
#include "tests/engine/mixer/ForwardingCompositor.h"
#include "tests/engine/mixer/MixerHarness.h"

namespace mixer_tests {
namespace {

using engine::mixer::MixerFrame;

// Draws as the graphics layer's renderer does; its sound is a ramp, sample i
// of each frame at i % 1000.
class SoundingCompositor final : public ForwardingCompositor {
 public:
  using ForwardingCompositor::ForwardingCompositor;

  void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode, std::uint32_t pixelFormat,
                            const platform::media::AudioStreamBasicDescription& format) override {
    EXPECT_EQ(format.bitsPerChannel, 16u) << "the engine's audio format is handed on";
    ForwardingCompositor::setOutputDisplayMode(std::move(mode), pixelFormat, format);
  }
  void updateOverlayLogo() override {}
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes) override {
    sound_.resize(std::size_t{sampleCount} * 2);
    for (std::size_t i = 0; i < sound_.size(); ++i) sound_[i] = static_cast<std::int16_t>(i / 2 % 1000);
    *outSizeInBytes = sampleCount * 4;
    return reinterpret_cast<const std::uint8_t*>(sound_.data());
  }

 private:
  std::vector<std::int16_t> sound_;
};

class GpuMixerSoundTest : public MixerHarness {};

TEST_F(GpuMixerSoundTest, TheGraphicsSoundIsAddedToTheClipsSampleForSample) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  item_fakes::RealClipFolder clips;
  // The clip's sound: 8192 in every sample.
  const auto clip = clips.make("sounding.mov",
                               "-f lavfi -i testsrc2=size=64x36:rate=25:d=2 -f lavfi -i \"aevalsrc=0.25|0.25:s=48000:d=2\" "
                               "-c:v mpeg2video -c:a pcm_s16le");
  ASSERT_FALSE(clip.empty());
  engineSide.asbd.formatFlags = platform::media::kAudioFormatFlagIsSignedInteger | platform::media::kAudioFormatFlagIsPacked;
  useGpuPath(std::make_shared<CompositorSeam>(
      std::make_shared<SoundingCompositor>(graphicsLayerSeam()->outputCompositor())));
  wireUp(mode(64, 36, 1000, 25000), kBGRA);
  host.script({{{"itemURL", platform::Value(clip.string())}}});
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  ASSERT_TRUE(mixer->startPlayback());

  int graphicsAlone = 0;
  bool wrong = false;
  const bool joined = testing_support::runMainLoopUntil(
      [&] {
        MixerFrame frame;
        if (!pullPaced(&frame) || !frame.audio) return false;
        std::vector<std::int16_t> samples(std::size_t{frame.audioFrameCount} * 2);
        std::memcpy(samples.data(), frame.audio, samples.size() * 2);
        // Before the clip plays only the ramp; then the ramp over the clip's 8192, in every sample.
        const int clipShare = samples[0];
        for (std::size_t i = 0; i < samples.size(); ++i) wrong = wrong || samples[i] - int(i / 2 % 1000) != clipShare;
        if (clipShare == 0) ++graphicsAlone;
        return wrong || clipShare == 8192;
      },
      "the clip's sound under the graphics'", kGpuFramesLimit);
  EXPECT_TRUE(joined);
  EXPECT_FALSE(wrong) << "a frame whose samples are not the clip's plus the graphics' at the same place";
  EXPECT_GT(graphicsAlone, 0) << "the graphics' sound before the clip's";
}

}  // namespace
}  // namespace mixer_tests
