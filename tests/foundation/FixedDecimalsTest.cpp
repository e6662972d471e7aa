/*
 * Compares fixedDecimals with snprintf's "%.*f", first on chosen edge values and then on many
 * generated ones. Both sides must agree in every character, including the sign of negative zero
 * and the text for infinities and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "foundation/text/FixedDecimals.h"

namespace foundation {
namespace {

// The longest value used here, 1e300 with 9 decimals, takes 301 digits, a point and 9 more, 311
// characters, so 512 leaves room.
std::string printed(double value, int decimals) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The writer's integer path must give printf's bytes exactly: project files
// are compared byte for byte after a round trip.
TEST(FixedDecimalsTest, WritesWhatPrintfWrites) {
  const double values[] = {0,
                           -0.0,
                           1,
                           -1,
                           0.5,
                           -0.5,
                           0.1,
                           0.05,      // not exactly a half of the last digit
                           0.0000005,  // printf rounds the stored value
                           2.675,
                           1e-7,
                           -1e-7,
                           123456.789,
                           1e15,
                           -4503599627370497.0,
                           1e300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (int decimals : {0, 1, 3, 6, 9}) {
    for (double value : values) EXPECT_EQ(fixedDecimals(value, decimals), printed(value, decimals)) << value;
  }
}

TEST(FixedDecimalsTest, WritesWhatPrintfWritesForTimesOnAMillisecondGridAndAtRandom) {
  // The fixed seed repeats the same engine sequence on each run, so a failure can be reproduced.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> anywhere(-1e7, 1e7);
  for (int i = 0; i < 20000; ++i) {
    // The cast comes before the subtraction because unsigned arithmetic would wrap below zero. A
    // remainder of 5 gives -9999995, hence -9999.995.
    const double millisecond = double(std::int64_t(random() % 20000000) - 10000000) / 1000;
    const double any = anywhere(random);
    // One decimal forces rounding of the millisecond values; six leave room for all their digits.
    for (int decimals : {1, 6}) {
      ASSERT_EQ(fixedDecimals(millisecond, decimals), printed(millisecond, decimals)) << millisecond;
      ASSERT_EQ(fixedDecimals(any, decimals), printed(any, decimals)) << any;
    }
  }
}

}  // namespace
}  // namespace foundation
