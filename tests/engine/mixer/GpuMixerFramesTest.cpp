// The whole GPU path: a clip at the output size through the clip item's
// texture, the queue player's GPU pull, the compositor and the final pass,
// read back into the mixer's buffers, against ffmpeg's conversion of the
// same pictures: 'BGRA' byte for byte (as the CPU path gives it), '2vuy'
// and 'v210' within one code, 'v210' from 10-bit planar clips too, and
// full-range clips within two; a clip decoded in the output's format goes
// out as its own picture.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/RealClipPlayback.h"
#include "tests/engine/mixer/ForwardingCompositor.h"
#include "tests/engine/mixer/MixerHarness.h"

namespace mixer_tests {
namespace {

using engine::mixer::MixerFrame;

// A width of whole 'v210' groups (48 pixels), so every format packs rows without padding.
constexpr int kGpuClipWidth = 384;
constexpr int kGpuClipHeight = 216;
constexpr int kGpuClipFrames = 6;
constexpr platform::media::FourCharCode kV210 = 0x76323130;

struct GpuCase {
  const char* what;
  platform::media::FourCharCode format;
  const char* ffmpegOutput;  // how ffmpeg writes the reference pictures
  int tolerance;             // in codes
  // Without: testsrc2 in MPEG-2. With: ramps of this 10-bit format (in
  // colours RGB carries: the 10-bit first pass stores RGB), encoded so and
  // in a file of this kind, which picks the decoder and what it hands out.
  const char* rampsFormat = nullptr;
  const char* rampsEncoding = "-c:v libx264 -qp 0";
  const char* rampsFile = ".mkv";

  // Found by gtest through the case's type alone, so no other file's PrintTo meets it.
  friend void PrintTo(const GpuCase& c, std::ostream* out) { *out << c.what; }
};

std::string clipArguments(const GpuCase& c) {
  const std::string size = std::to_string(kGpuClipWidth) + "x" + std::to_string(kGpuClipHeight);
  if (c.rampsFormat)
    return testing_support::inGamutRampsInput(size, c.rampsFormat, kGpuClipFrames) + " " + c.rampsEncoding;
  return "-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " + std::to_string(kGpuClipFrames) +
         " -c:v mpeg2video -pix_fmt yuv422p -q:v 2";
}

std::size_t rowBytes(platform::media::FourCharCode format) {
  if (format == kV210) return (kGpuClipWidth + 47) / 48 * 128;
  return std::size_t{kGpuClipWidth} * (format == k2vuy ? 2 : 4);
}

// The codes of a picture: bytes, or the three 10-bit values of each 'v210'
// word. ffmpeg widens an 8-bit 255 to 1016, our decoder to 1019 (both short
// of the reserved codes), so codes above 1016 count as 1016.
std::vector<int> codesOf(const std::uint8_t* bytes, std::size_t size, platform::media::FourCharCode format) {
  std::vector<int> codes;
  if (format != kV210) return std::vector<int>(bytes, bytes + size);
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + at, 4);
    for (int shift : {0, 10, 20}) codes.push_back(std::min(int(word >> shift & 0x3ff), 1016));
  }
  return codes;
}

std::vector<int> pictureCodes(platform::media::PixelBuffer& picture, platform::media::FourCharCode format) {
  picture.lockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
  std::vector<std::uint8_t> bytes(rowBytes(format) * kGpuClipHeight);
  for (std::size_t row = 0; row < kGpuClipHeight; ++row)
    std::memcpy(bytes.data() + row * rowBytes(format), picture.baseAddress() + row * picture.bytesPerRow(), rowBytes(format));
  picture.unlockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
  return codesOf(bytes.data(), bytes.size(), format);
}

int largestDifference(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return 1 << 20;
  int largest = 0;
  for (std::size_t at = 0; at < a.size(); ++at) largest = std::max(largest, std::abs(a[at] - b[at]));
  return largest;
}

// The graphics layer's compositor, counting the fields it described with the main clip's picture alone.
class AloneCountingCompositor final : public ForwardingCompositor {
 public:
  using ForwardingCompositor::ForwardingCompositor;
  FieldOverlay describeField(double seconds, std::int32_t field, const engine::ClipLayers& clip,
                             const engine::CVNGraphicContext& context) override {
    auto described = ForwardingCompositor::describeField(seconds, field, clip, context);
    if (described.clipAlone) ++alone;
    return described;
  }
  std::atomic<int> alone{0};
};

class GpuMixerFramesTest : public MixerHarness, public ::testing::WithParamInterface<GpuCase> {};

TEST_P(GpuMixerFramesTest, EveryPictureMatchesFfmpegsConversionOfTheSameFrame) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto& c = GetParam();
  item_fakes::RealClipFolder clips;
  const auto clip =
      clips.make(std::string("gpu-golden-") + c.what + (c.rampsFormat ? c.rampsFile : ".mov"), clipArguments(c));
  ASSERT_FALSE(clip.empty());
  const std::string golden = testing_support::commandOutputOnce("ffmpeg -nostdin -hide_banner -loglevel error -i ", clip,
                                                                std::string(" -f rawvideo ") + c.ffmpegOutput + " -");
  const std::size_t frameBytes = rowBytes(c.format) * kGpuClipHeight;
  ASSERT_EQ(golden.size(), frameBytes * kGpuClipFrames);
  std::vector<std::vector<int>> goldenCodes;
  for (int n = 0; n < kGpuClipFrames; ++n)
    goldenCodes.push_back(codesOf(reinterpret_cast<const std::uint8_t*>(golden.data()) + n * frameBytes, frameBytes, c.format));

  const auto compositor = std::make_shared<AloneCountingCompositor>(graphicsLayerSeam()->outputCompositor());
  useGpuPath(std::make_shared<CompositorSeam>(compositor));
  wireUp(mode(kGpuClipWidth, kGpuClipHeight, 1000, 25000), c.format);
  host.script({{{"itemURL", platform::Value(clip.string())}}});
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  ASSERT_TRUE(mixer->startPlayback());

  std::set<int> seen;
  int worst = 0;
  const bool allSeen = testing_support::runMainLoopUntil(
      [&] {
        clock.advance(std::chrono::milliseconds(40));
        MixerFrame frame;
        // Waits for each frame however long it takes to draw, as a paced output does: a slot
        // missed on a busy machine would skip a frame of the clip.
        if (!mixer->copyNextPixelBuffer(&frame, engine::mixer::FrameWait::ForFrame) || !frame.picture) return false;
        const auto codes = pictureCodes(*frame.picture, c.format);
        int best = 1 << 20, bestFrame = -1;
        for (int n = 0; n < kGpuClipFrames; ++n) {
          const int difference = largestDifference(codes, goldenCodes[n]);
          if (difference < best) best = difference, bestFrame = n;
        }
        // Black or a uniform picture before the clip is ready matches no frame closely.
        if (best <= 16) {
          seen.insert(bestFrame);
          worst = std::max(worst, best);
        }
        return seen.size() == kGpuClipFrames;
      },
      "every frame of the clip", std::chrono::minutes(2));
  EXPECT_TRUE(allSeen) << seen.size() << " of " << kGpuClipFrames << " frames seen";
  EXPECT_LE(worst, c.tolerance);
  // The 8-bit clips decoded into the output's own format go out as decoded, nothing drawn; the others are drawn.
  const bool asDecoded = !c.rampsFormat && c.format != kV210;
  EXPECT_EQ(compositor->alone > 0, asDecoded) << compositor->alone << " fields described with the clip alone";
}

INSTANTIATE_TEST_SUITE_P(Formats, GpuMixerFramesTest,
                         // The decoder makes RGB pictures for the GPU path exactly, chroma read for every pixel.
                         ::testing::Values(GpuCase{"BGRA", kBGRA, "-sws_flags bilinear+accurate_rnd+full_chroma_int -pix_fmt bgra", 0},
                                           GpuCase{"2vuy", k2vuy, "-pix_fmt uyvy422", 1},
                                           GpuCase{"v210", kV210, "-c:v v210", 1},
                                           // Decoded planar pictures through 10-bit RGB: 4:2:2 and 4:4:4
                                           // wrapped, 4:2:0 copied into two planes. ffmpeg resamples the
                                           // chroma as our path does: bilinear up from 4:2:0 (the decoder's
                                           // conversion), the mean of each pair down from 4:4:4 (the final pass).
                                           GpuCase{"v210From422p10", kV210, "-c:v v210", 1, "yuv422p10le"},
                                           GpuCase{"v210From420p10", kV210, "-sws_flags bilinear -c:v v210", 1,
                                                   "yuv420p10le"},
                                           GpuCase{"v210From444p10", kV210, "-sws_flags area -c:v v210", 1,
                                                   "yuv444p10le"},
                                           // 16-bit packed pictures drawn as they are: ProRes 422 as 'v216',
                                           // 10-bit H.264 in a movie file as 'y416' (its chroma made 4:4:4
                                           // bilinearly by the decoder, each pair's mean again at the end).
                                           GpuCase{"v210FromProRes422", kV210, "-c:v v210", 1, "yuv422p10le",
                                                   "-c:v prores_ks -profile:v 2", ".mov"},
                                           GpuCase{"v210From10BitH264Movie", kV210,
                                                   "-vf scale=flags=bilinear,format=yuv444p16le "
                                                   "-sws_flags area -c:v v210",
                                                   1,
                                                   "yuv422p10le",
                                                   "-c:v libx264 -qp 0", ".mov"},
                                           // Clips tagged full range: their codes read as such, whether
                                           // decoded into 'x422' planes or packed into '2vuy'.
                                           GpuCase{"v210FromFullRange422p10", kV210,
                                                   "-vf scale=out_range=tv -c:v v210", 2, "yuv422p10le",
                                                   "-c:v ffv1 -color_range pc"},
                                           GpuCase{"2vuyFromFullRange422p10", k2vuy,
                                                   "-vf scale=out_range=tv -pix_fmt uyvy422", 2, "yuv422p10le",
                                                   "-c:v ffv1 -color_range pc"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace mixer_tests
