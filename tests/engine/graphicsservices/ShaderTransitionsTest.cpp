// The 37 shader transitions of the catalogue drawn on the GPU: cut-off 0
// shows picture A, 1 picture B, B's part never shrinks as the cut-off rises,
// and the picture at 0.5 of each, side by side, is a reviewed golden.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/transitions/CVNShaderTransition.h"
#include "tests/common/GoldenImage.h"
#include "tests/common/gpu/GpuDrawing.h"
#include "tests/common/gpu/GpuTestDevice.h"

namespace engine {
namespace {

using platform::gpu::PixelFormat;
using testing_support::GpuDraw;

constexpr std::size_t kWidth = 40, kHeight = 24;
constexpr std::size_t kPerRow = 8;

// BGRA bytes of a flat colour with a square of another, left or right of centre.
std::vector<std::uint8_t> picture(const std::uint8_t (&flat)[3], const std::uint8_t (&square)[3], bool squareOnLeft) {
  std::vector<std::uint8_t> bytes(kWidth * kHeight * 4);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      // The square covers columns 6 to 17 on the left or 22 to 33 on the right, in rows 6 to 17
      // either way, so A's and B's squares do not overlap.
      const std::size_t left = squareOnLeft ? 6 : kWidth - 18;
      const bool inSquare = x >= left && x < left + 12 && y >= 6 && y < 18;
      const auto& colour = inSquare ? square : flat;
      std::uint8_t* at = bytes.data() + (y * kWidth + x) * 4;
      // Colours come in as red, green, blue and are stored reversed: {40, 90, 220} becomes the
      // bytes 220, 90, 40, 255.
      at[0] = colour[2], at[1] = colour[1], at[2] = colour[0], at[3] = 255;
    }
  }
  return bytes;
}

class ShaderTransitionsTest : public ::testing::Test {
 protected:
  // makePictures() must have run first, as a_ and b_ are the inputs here. Between draws of one
  // transition only the cut-off differs; the transition itself supplies just its type and option.
  std::vector<std::uint8_t> draw(platform::gpu::Device& device, const CVNShaderTransition& transition, float cutOff) {
    GpuDraw request{"alphaTransition2DTextureFragmentShader", {a_, b_}, PixelFormat::BGRA8Unorm, kWidth, kHeight};
    request.vertexFunction = "passThroughTextureAnimationVertexShader";
    // The preview's vertex: position, fragment coordinate and A's coordinate, B's coordinate.
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    // v runs against y: the corners at y = -1 take v = 1, the last row of the picture, so that the
    // result comes out the same way up as the bytes it is compared with.
    const float coordinates[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (int at = 0; at < 4; ++at) {
      const auto [u, v] = coordinates[at];
      request.vertices[at] = {{corners[at][0], corners[at][1], 1, 0}, {u, v, u, v}, {u, v}, {0, 0}};
    }
    request.transitionBlock =
        engine::render::ShaderTransitionBlock{cutOff, transition.shaderAnimationType(), transition.shaderAnimationOption(), 0};
    return testing_support::drawOnGpu(device, request);
  }

  void makePictures(platform::gpu::Device& device) {
    // No pixel is equal in A and B: the squares stand apart and the four colours differ, so a
    // pixel's bytes tell which picture it came from.
    aBytes_ = picture({40, 90, 220}, {255, 255, 255}, true);   // blue, white square on the left
    bBytes_ = picture({245, 140, 30}, {60, 30, 10}, false);    // orange, dark square on the right
    a_ = testing_support::gpuTextureWith(device, PixelFormat::BGRA8Unorm, kWidth, kHeight, aBytes_);
    b_ = testing_support::gpuTextureWith(device, PixelFormat::BGRA8Unorm, kWidth, kHeight, bBytes_);
  }

  // Pixels equal to B's and not to A's.
  std::size_t pixelsOfB(const std::vector<std::uint8_t>& bytes) const {
    std::size_t count = 0;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      const bool isB = std::memcmp(&bytes[at], &bBytes_[at], 4) == 0, isA = std::memcmp(&bytes[at], &aBytes_[at], 4) == 0;
      // Only exact matches count, so a pixel blended from both pictures belongs to neither; a
      // complete B scores 40 * 24 = 960.
      if (isB && !isA) ++count;
    }
    return count;
  }

  std::vector<std::uint8_t> aBytes_, bBytes_;
  std::shared_ptr<platform::gpu::Texture> a_, b_;
};

TEST_F(ShaderTransitionsTest, EveryTransitionGoesFromAToBWithoutBShrinking) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  makePictures(*device);
  const auto& catalogue = CVNShaderTransition::availableTransitions();
  ASSERT_EQ(catalogue.size(), 37u);
  for (const auto& transition : catalogue) {
    const std::string name = transition->uniqueID().value_or("?");
    EXPECT_EQ(draw(*device, *transition, 0.0f), aBytes_) << name;
    EXPECT_EQ(draw(*device, *transition, 1.0f), bBytes_) << name;
    // Starts afresh for each transition, so step 1 passes whatever it counts; the later steps up
    // to 0.9 may stay equal but not fall.
    std::size_t previous = 0;
    for (int step = 1; step < 10; ++step) {
      const std::size_t now = pixelsOfB(draw(*device, *transition, step / 10.0f));
      EXPECT_GE(now, previous) << name << " at " << step / 10.0;
      previous = now;
    }
  }
}

TEST_F(ShaderTransitionsTest, HalfwayPicturesMatchTheGolden) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  makePictures(*device);
  const auto& catalogue = CVNShaderTransition::availableTransitions();
  // Rounds up: 37 transitions give (37 + 7) / 8 = 5 rows, and the last row's three spare cells
  // keep the opaque white the grid is filled with.
  const std::size_t rows = (catalogue.size() + kPerRow - 1) / kPerRow;
  testing_support::RgbaImage grid{kWidth * kPerRow, kHeight * rows, std::vector<std::uint8_t>(kWidth * kPerRow * kHeight * rows * 4, 255)};
  for (std::size_t index = 0; index < catalogue.size(); ++index) {
    const auto bytes = draw(*device, *catalogue[index], 0.5f);
    // An empty or short result stops the test here, before the loops below index into it.
    ASSERT_EQ(bytes.size(), kWidth * kHeight * 4);
    // Index 10 lands at left 80 and top 24, the third cell of the second row.
    const std::size_t left = index % kPerRow * kWidth, top = index / kPerRow * kHeight;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const std::uint8_t* from = &bytes[(y * kWidth + x) * 4];
        std::uint8_t* to = &grid.pixels[((top + y) * grid.width + left + x) * 4];
        // Swaps BGRA to the grid's RGBA and sets alpha to opaque, so the alpha that was drawn does
        // not reach the golden.
        to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = 255;
      }
    }
  }
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "shader_transitions_halfway", grid));
}

}  // namespace
}  // namespace engine
