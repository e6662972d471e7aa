// Layer transitions on the GPU path as a host without graphics projects has
// it: the graphics layer's renderer moves and fades the two clips over the
// transition's whole length, one step a frame. The incoming clip is read, or
// even opened, late, as on a busy machine: the transition waits for its first
// picture.
#include <cmath>
#include <string>
#include <vector>

#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/HeldBackClip.h"
#include "tests/engine/items/RealClipPlayback.h"
#include "tests/engine/mixer/MixerHarness.h"

namespace mixer_tests {
namespace {

using engine::mixer::MixerFrame;
using platform::Value;

constexpr std::size_t kTransitionWidth = 128, kTransitionHeight = 72;
constexpr int kTransitionFrames = 25;  // one second at 25 frames a second
// Frames on air before B's reading may begin: past A's 25th, where the
// transition would start, and past its end, its 50th, so A's last picture
// stays on air until B's first is there.
constexpr std::size_t kFramesBeforeBIsRead = 60;

struct Chroma {
  double cb, cr;
};

// How much of A's and of B's colour a pixel holds (over black).
struct Shares {
  double a, b;
};

Shares sharesOf(Chroma pixel, Chroma a, Chroma b) {
  const double a1 = a.cb - 128, a2 = a.cr - 128, b1 = b.cb - 128, b2 = b.cr - 128;
  const double p1 = pixel.cb - 128, p2 = pixel.cr - 128;
  const double determinant = a1 * b2 - a2 * b1;
  return {(p1 * b2 - p2 * b1) / determinant, (a1 * p2 - a2 * p1) / determinant};
}

bool is(const Shares& shares, double a, double b) {
  return std::abs(shares.a - a) < 0.04 && std::abs(shares.b - b) < 0.04;
}

// Within a code or two everywhere: a transition's first step moves every column
// (a dissolve) or a 25th of them (a push) by far more.
bool sameColours(const std::vector<Chroma>& one, const std::vector<Chroma>& other) {
  for (std::size_t x = 0; x < one.size(); ++x)
    if (std::abs(one[x].cb - other[x].cb) > 2 || std::abs(one[x].cr - other[x].cr) > 2) return false;
  return true;
}

class GpuMixerLayerTransitionTest : public MixerHarness {
 protected:
  // The chroma of the middle row of every frame from A's first to B's
  // twentieth, clip A (red) going to clip B (blue) through `transition`, B's
  // reading or opening held until A's end is past.
  std::vector<std::vector<Chroma>> play(const platform::Dictionary& transition,
                                        item_fakes::HeldBackClip::Hold holdOfB =
                                            item_fakes::HeldBackClip::Hold::Reading) {
    const auto colourClip = [&](const std::string& name, const std::string& colour) {
      return clips.make(name, "-f lavfi -i color=" + colour + ":s=128x72:r=25 -t 2 -c:v mpeg2video -pix_fmt yuv422p "
                              "-q:v 2");
    };
    const auto a = colourClip("a.mov", "0xC03030"), b = colourClip("b.mov", "0x3030C0");
    EXPECT_FALSE(a.empty() || b.empty());
    item_fakes::HeldBackClip heldB(b, holdOfB);
    useGpuPath();
    wireUp(mode(kTransitionWidth, kTransitionHeight, 1000, 25000), k2vuy);
    host.script({{{"itemURL", Value(a.string())}, {"itemEndBehaviour", Value(std::int64_t{3})}},
                 {{"itemURL", Value(b.string())},
                  {"itemEndBehaviour", Value(std::int64_t{1})},
                  {"itemStartTransition", Value(transition)}}});
    EXPECT_EQ(mixer->startMixer(), std::nullopt);
    EXPECT_TRUE(mixer->startPlayback());
    std::vector<std::vector<Chroma>> rows;
    int blueFrames = 0;
    testing_support::runMainLoopUntil(
        [&] {
          MixerFrame frame;
          if (!pullPaced(&frame) || !frame.picture) return false;
          auto& picture = *frame.picture;
          picture.lockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
          std::vector<Chroma> row;
          const std::uint8_t* line = picture.baseAddress() + kTransitionHeight / 2 * picture.bytesPerRow();
          for (std::size_t x = 0; x < kTransitionWidth; ++x)
            row.push_back({double(line[x / 2 * 4]), double(line[x / 2 * 4 + 2])});
          picture.unlockBaseAddress(platform::media::PixelBufferLockFlags::ReadOnly);
          const Chroma middle = row[kTransitionWidth / 2];
          const bool black = std::abs(middle.cb - 128) < 3 && std::abs(middle.cr - 128) < 3;
          if (rows.empty() && black) return false;  // before A's first picture
          // B is let go once it has been asked for: a busy machine may ask only after the 60th frame.
          if (rows.size() >= kFramesBeforeBIsRead && heldB.timesHeld() > 0) heldB.release();
          // A held on air while B is read: as many frames as the machine takes to read and decode
          // B's first picture, which a busy machine's frame count does not bound.
          if (rows.size() >= kFramesBeforeBIsRead && sameColours(row, rows.front())) return false;
          if (middle.cb > 160) ++blueFrames;
          rows.push_back(std::move(row));
          return blueFrames >= 20 || rows.size() > 200;
        },
        "clip B after the transition", kGpuFramesLimit);
    EXPECT_GT(heldB.timesHeld(), 0) << "the hold on B never took effect";
    return rows;
  }

  // Each frame's shares of A and B by column, between A alone and B alone
  // (both ends left out).
  static std::vector<std::vector<Shares>> transitionFrames(const std::vector<std::vector<Chroma>>& rows) {
    std::vector<std::vector<Shares>> frames;
    if (rows.empty()) return frames;
    const Chroma a = rows.front()[kTransitionWidth / 2], b = rows.back()[kTransitionWidth / 2];
    for (const auto& row : rows) {
      std::vector<Shares> shares;
      bool allA = true, allB = true;
      for (const Chroma& pixel : row) {
        shares.push_back(sharesOf(pixel, a, b));
        allA = allA && is(shares.back(), 1, 0);
        allB = allB && is(shares.back(), 0, 1);
      }
      if (allB) break;
      if (allA) {
        frames.clear();
        continue;
      }
      frames.push_back(std::move(shares));
    }
    return frames;
  }

  item_fakes::RealClipFolder clips;
};

platform::Dictionary layerTransition(const std::string& uniqueID, const std::string& option) {
  return {{"uniqueID", Value(uniqueID)},       {"displayName", Value(uniqueID)},
          {"transitionType", Value("layer")},  {"option", Value(option)},
          {"duration", Value(1.0)},            {"itemAEndOffset", Value(1.0)},
          {"itemBStartOffset", Value(0.0)}};
}

// B dissolves in over A, a 25th further each frame: every frame is A and B
// in shares that add up to the whole picture, never dimmed towards black.
TEST_F(GpuMixerLayerTransitionTest, ACrossFadeDissolvesBInOverAForItsWholeLength) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto frames = transitionFrames(play(layerTransition("CrossFade", "none")));
  ASSERT_EQ(frames.size(), std::size_t(kTransitionFrames - 1)) << "a cut or a transition of the wrong length";
  for (std::size_t k = 1; k <= frames.size(); ++k) {
    const double shareOfB = double(k) / kTransitionFrames;
    const Shares expected{1 - shareOfB, shareOfB};
    for (std::size_t x : {std::size_t{0}, kTransitionWidth / 2, kTransitionWidth - 1}) {
      const Shares& shares = frames[k - 1][x];
      EXPECT_NEAR(shares.a, expected.a, 0.05) << "frame " << k << " column " << x;
      EXPECT_NEAR(shares.b, expected.b, 0.05) << "frame " << k << " column " << x;
    }
  }
}

// B opened only after A's end, when the transition is long due: the queue
// player owes it more than the whole read-ahead, and it must still be decoded
// and dissolve in rather than leave A's last picture on air for good.
TEST_F(GpuMixerLayerTransitionTest, AClipOpenedAfterItsTransitionWasDueStillDissolvesIn) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto frames =
      transitionFrames(play(layerTransition("CrossFade", "none"), item_fakes::HeldBackClip::Hold::Opening));
  ASSERT_EQ(frames.size(), std::size_t(kTransitionFrames - 1)) << "a cut or a transition of the wrong length";
  for (std::size_t k = 1; k <= frames.size(); ++k)
    EXPECT_NEAR(frames[k - 1][kTransitionWidth / 2].b, double(k) / kTransitionFrames, 0.05) << "frame " << k;
}

// A leaves to the left while B comes in from the right, both whole, B a 25th
// of the width further in each frame.
TEST_F(GpuMixerLayerTransitionTest, APushMovesBothClipsAcrossTheOutputTogether) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto frames = transitionFrames(play(layerTransition("Push", "left")));
  ASSERT_EQ(frames.size(), std::size_t(kTransitionFrames - 1)) << "a cut or a transition of the wrong length";
  for (std::size_t k = 1; k <= frames.size(); ++k) {
    const auto& row = frames[k - 1];
    double shareOfB = 0;
    for (const Shares& shares : row) {
      shareOfB += shares.b / kTransitionWidth;
      EXPECT_NEAR(shares.a + shares.b, 1.0, 0.06) << "black at frame " << k;
    }
    EXPECT_NEAR(shareOfB, double(k) / kTransitionFrames, 0.02) << "frame " << k;
    EXPECT_TRUE(is(row.front(), 1, 0)) << "A on the left at frame " << k;
    EXPECT_TRUE(is(row.back(), 0, 1)) << "B on the right at frame " << k;
  }
}

}  // namespace
}  // namespace mixer_tests
