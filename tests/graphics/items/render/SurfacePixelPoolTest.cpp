#include "graphics/items/render/SurfacePixelPool.h"

#include <gtest/gtest.h>

namespace graphics::items {
namespace {

TEST(SurfacePixelPool, HandsBackBlocksOfTheSamePagesWithinItsBounds) {
  SurfacePixelPool pool(3 * 4096);
  auto first = pool.take(5000);
  std::uint8_t* const firstAddress = first.get();
  pool.give(std::move(first), 5000);
  EXPECT_EQ(pool.bytesWaiting(), 2u * 4096);
  // Another size in the same two pages gets it; one page more does not.
  EXPECT_NE(pool.take(8193).get(), firstAddress);
  auto again = pool.take(4097);
  EXPECT_EQ(again.get(), firstAddress);
  EXPECT_EQ(pool.bytesWaiting(), 0u);

  // Beyond the capacity, or over 1 MiB, a block is let go.
  auto second = pool.take(8192);
  pool.give(std::move(again), 8192);
  pool.give(std::move(second), 8192);
  EXPECT_EQ(pool.bytesWaiting(), 2u * 4096);
  SurfacePixelPool roomy(64u << 20);
  roomy.give(roomy.take((1u << 20) + 1), (1u << 20) + 1);
  EXPECT_EQ(roomy.bytesWaiting(), 0u);
}

}  // namespace
}  // namespace graphics::items
