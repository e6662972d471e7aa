// The GPU path's raster: an interlaced output weaves its two fields in the
// right order, and a smaller clip sits in its own rectangle of the output.
#include <cstring>
#include <string>

#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/RealClipPlayback.h"
#include "tests/engine/mixer/MixerHarness.h"

namespace mixer_tests {
namespace {

using engine::mixer::MixerFrame;
using pluginframework::FieldDominance;

// Held as ints so that a failed check prints numbers, where bytes would print as characters. The
// members stand in the order a '2vuy' pixel pair stores them, which the braced return below relies
// on.
struct Sample {
  int cb, luma, cr;
};

// The Y'CbCr of pixel (x, y) of a '2vuy' picture.
Sample sampleAt(platform::media::PixelBuffer& picture, std::size_t x, std::size_t y) {
  // Two neighbouring pixels share four bytes, Cb Y0 Cr Y1. For x = 961 the pair starts at byte
  // 1920 of the row, the luma is its byte 3, and Cb and Cr are the same as for x = 960. The
  // picture must be locked by the caller.
  const std::uint8_t* pair = picture.baseAddress() + y * picture.bytesPerRow() + (x / 2) * 4;
  return {pair[0], pair[x % 2 == 0 ? 1 : 3], pair[2]};
}

// The limits leave room for lossy coding, yet an even blend of red and blue, with Cb and Cr both
// near 175, passes neither this nor isBlue.
bool isRed(const Sample& s) { return s.cr > 200 && s.cb < 128; }
bool isBlue(const Sample& s) { return s.cb > 200 && s.cr < 128; }
// Exact, unlike the colour tests: a single code off black already counts as content.
bool isBlack(const Sample& s) { return s.luma == 16 && s.cb == 128 && s.cr == 128; }
bool isGreen(const Sample& s) { return s.luma > 100 && s.cb < 100 && s.cr < 100; }

class GpuMixerRasterTest : public MixerHarness {
 protected:
  // Plays `clip` (with `settings`) on the GPU path to a '2vuy' output of `outputMode`.
  void playOnGpu(const std::filesystem::path& clip, std::shared_ptr<const pluginframework::CVNDisplayMode> outputMode,
                 engine::items::ItemDictionary settings = {}) {
    // A failed ASSERT leaves only this helper, so each test asks HasFatalFailure() before it pulls
    // frames.
    ASSERT_FALSE(clip.empty());
    settings.emplace("itemURL", platform::Value(clip.string()));
    useGpuPath();
    wireUp(std::move(outputMode), k2vuy);
    host.script({std::move(settings)});
    ASSERT_EQ(mixer->startMixer(), std::nullopt);
    ASSERT_TRUE(mixer->startPlayback());
  }

  // Pulls frames until `check` answers a picture with content.
  void pullUntilChecked(const std::function<bool(platform::media::PixelBuffer&)>& check) {
    // `check` returns false to be given another frame and true to stop. It runs with the picture
    // locked, so it may read pixels but must not keep their address. A failed EXPECT inside it
    // does not end the loop; only its result or the time limit does.
    const bool checked = testing_support::runMainLoopUntil(
        [&] {
          MixerFrame frame;
          if (!pullPaced(&frame) || !frame.picture) return false;
          frame.picture->lockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
          const bool done = check(*frame.picture);
          frame.picture->unlockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
          return done;
        },
        "a picture of the clip", kGpuFramesLimit);
    EXPECT_TRUE(checked);
  }

  // Five 1280x720 frames of green.
  std::filesystem::path greenClip() {
    return clips.make("green-720p.mov", "-f lavfi -i color=0x00ff00:s=1280x720:r=25 -frames:v 5 "
                                        "-c:v mpeg2video -pix_fmt yuv422p -q:v 2");
  }

  item_fakes::RealClipFolder clips;
};

TEST_F(GpuMixerRasterTest, AnInterlacedOutputWeavesTheFirstFieldIntoTheEvenLines) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // 50p: red, blue, red, ... so each output frame takes red for its first field.
  const auto clip = clips.make("red-blue-50p.mov",
                               "-f lavfi -i color=black:s=1920x1080:r=50 -frames:v 10 -vf "
                               "format=rgb24,geq=r='255*(1-mod(N\\,2))':g=0:b='255*mod(N\\,2)' "
                               "-c:v mpeg2video -pix_fmt yuv422p -q:v 2");
  playOnGpu(clip, std::make_shared<const pluginframework::CVNDisplayMode>("1080i50", 1000, 25000, 1920, 1080,
                                                                          FieldDominance::TopFieldFirst));
  if (HasFatalFailure()) return;
  pullUntilChecked([&](platform::media::PixelBuffer& picture) {
    // Both fields must be black to go on waiting. A frame with content in just one field is
    // checked, and fails.
    if (isBlack(sampleAt(picture, 960, 0)) && isBlack(sampleAt(picture, 960, 1))) return false;
    // Eight neighbouring rows show the order as well as the weave: swapped fields would put blue
    // on row 500.
    for (std::size_t row = 0; row < 8; ++row) {
      const Sample sample = sampleAt(picture, 960, 500 + row);
      EXPECT_TRUE(row % 2 == 0 ? isRed(sample) : isBlue(sample))
          << "row " << 500 + row << ": Cb " << sample.cb << " Cr " << sample.cr;
    }
    return true;
  });
}

TEST_F(GpuMixerRasterTest, AScaledYCbCrClipIsConvertedOnceAndFillsTheRaster) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto clip = greenClip();
  // Letterbox: the same shape, so the whole raster.
  playOnGpu(clip, mode(1920, 1080, 1000, 25000), {{"itemResizeMode", platform::Value(std::int64_t{1})}});
  if (HasFatalFailure()) return;
  pullUntilChecked([&](platform::media::PixelBuffer& picture) {
    // Only the centre decides that the clip has arrived; the corners of that same picture must
    // then be green too, so a clip scaled too small fails instead of being waited out.
    if (!isGreen(sampleAt(picture, 960, 540))) return false;
    const std::pair<std::size_t, std::size_t> corners[] = {{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}};
    for (const auto& [x, y] : corners) EXPECT_TRUE(isGreen(sampleAt(picture, x, y))) << x << "," << y;
    return true;
  });
}

TEST_F(GpuMixerRasterTest, AnInterlacedClipOnAProgressiveOutputShowsEachFieldInTurn) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // 25i, upper field first: the upper field's lines red, the lower field's blue.
  const auto clip = clips.make("fields-25i.mov",
                               "-f lavfi -i color=black:s=320x180:r=25 -frames:v 10 -vf "
                               "format=rgb24,geq=r='255*(1-mod(Y\\,2))':g=0:b='255*mod(Y\\,2)' "
                               "-c:v mpeg2video -flags +ilme+ildct -top 1 -field_order tt -pix_fmt yuv422p -q:v 2");
  // The output has the clip's size but twice its frame rate, so there is one output frame for each
  // field and no scaling to mix the lines.
  playOnGpu(clip, mode(320, 180, 1000, 50000), {{"itemAllowSmartResize", platform::Value(true)}});
  if (HasFatalFailure()) return;
  std::vector<char> seen;  // 'r' a red frame, 'b' a blue one
  pullUntilChecked([&](platform::media::PixelBuffer& picture) {
    // Rows 90 and 91 come from different fields. A frame that still weaves them is red on one and
    // blue on the other, and adds nothing to `seen`.
    const Sample even = sampleAt(picture, 160, 90), odd = sampleAt(picture, 160, 91);
    if (isRed(even) && isRed(odd)) seen.push_back('r');
    if (isBlue(even) && isBlue(odd)) seen.push_back('b');
    return seen.size() >= 6;
  });
  // Each picture gives two output frames, its upper field first.
  ASSERT_GE(seen.size(), 6u);
  // The first frame caught may be a picture's second field. With "brbrbr" the pairs start at 1 and
  // the last 'r', left without a partner, is not checked.
  const std::size_t start = seen[0] == 'r' ? 0 : 1;
  for (std::size_t at = start; at + 1 < seen.size(); at += 2) {
    EXPECT_EQ(seen[at], 'r') << at;
    EXPECT_EQ(seen[at + 1], 'b') << at;
  }
}

struct Placement {
  std::int64_t option;  // the natural-size mode's keypad position
  std::size_t left, top;  // where the 1280x720 clip lands, rows from the top
};

// Takes over the base fixture's helpers, not its tests: those stay registered under the base's
// name and run once.
class GpuMixerPlacementTest : public GpuMixerRasterTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(GpuMixerPlacementTest, AClipAtItsNaturalSizeSitsInItsRectangle) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const Placement& placement = GetParam();
  const auto clip = greenClip();
  playOnGpu(clip, mode(1920, 1080, 1000, 25000),
            {{"itemResizeMode", platform::Value(std::int64_t{3})},
             {"itemResizeModeOption", platform::Value(placement.option)}});
  if (HasFatalFailure()) return;
  // `right` and `bottom` lie one past the clip: for option 0 they are 1600 and 900.
  const std::size_t left = placement.left, top = placement.top, right = left + 1280, bottom = top + 720;
  pullUntilChecked([&](platform::media::PixelBuffer& picture) {
    if (!isGreen(sampleAt(picture, left + 640, top + 360))) return false;
    // A few pixels in from each edge, so that chroma shared or filtered across the border does not
    // decide the result.
    const std::pair<std::size_t, std::size_t> inside[] = {
        {left + 2, top + 2}, {right - 4, top + 2}, {left + 2, bottom - 3}, {right - 4, bottom - 3}};
    for (const auto& [x, y] : inside) EXPECT_TRUE(isGreen(sampleAt(picture, x, y))) << x << "," << y;
    const std::pair<std::size_t, std::size_t> outside[] = {{left - 4, top + 360}, {right + 4, top + 360},
                                                           {left + 640, top - 4}, {left + 640, bottom + 4}};
    for (const auto& [x, y] : outside) {
      // Drops the points beyond the raster. With left = 0, left - 4 wraps round to a huge unsigned
      // value and fails this test as well. Option 7 thus checks only the right and lower sides,
      // option 3 only the left and upper ones, and option 0 all four.
      if (x < 1920 && y < 1080) {
        EXPECT_TRUE(isBlack(sampleAt(picture, x, y))) << x << "," << y;
      }
    }
    return true;
  });
}

// The spare room is 1920 - 1280 = 640 by 1080 - 720 = 360: half of it on each side centres the
// clip (320, 180), none puts it top left, all of it bottom right. Test names come from the option
// alone, so each option may appear only once.
INSTANTIATE_TEST_SUITE_P(Options, GpuMixerPlacementTest,
                         ::testing::Values(Placement{0, 320, 180}, Placement{7, 0, 0}, Placement{3, 640, 360}),
                         [](const auto& info) { return "option" + std::to_string(info.param.option); });

}  // namespace
}  // namespace mixer_tests
