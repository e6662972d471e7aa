// The timecode of each picture shown: pictures arrive in decode order, their
// timecodes leave in presentation order, one per frame; a seek restarts the
// count at the picture shown from there; a damaged jump does not flood.

#include <gtest/gtest.h>

#include <vector>

#include "media/readers/movie/ShownPictureTimecodes.h"
#include "pluginframework/CVNTimeValue.h"

namespace {

namespace pm = platform::media;
using media::ShownPictureTimecodes;

// Frame number and time (in frames) of every sample due.
std::vector<std::pair<std::int64_t, double>> drain(ShownPictureTimecodes& timecodes) {
  std::vector<std::pair<std::int64_t, double>> due;
  while (const auto sample = timecodes.nextSample()) {
    const auto value = pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*sample);
    due.emplace_back(value ? value->frameNumber() : -1, sample->presentationTimeStamp().seconds() * 25);
  }
  return due;
}

pm::MediaTime frame(std::int64_t n) { return pm::MediaTime::make(n * 512, 12800); }

TEST(ShownPictureTimecodes, DecodeOrderInPresentationOrderOut) {
  ShownPictureTimecodes timecodes;
  timecodes.start(900000, 25, false, pm::MediaTime::make(1, 25));  // 10:00:00:00
  // I0 P3 B1 B2 P6 B4 B5, as a decoder receives them.
  std::vector<std::pair<std::int64_t, double>> due;
  for (const std::int64_t picture : {0, 3, 1, 2, 6, 4, 5}) {
    timecodes.pictureRead(frame(picture));
    const auto more = drain(timecodes);
    due.insert(due.end(), more.begin(), more.end());
  }
  ASSERT_EQ(due.size(), 7u);
  for (std::size_t n = 0; n < due.size(); ++n) {
    EXPECT_EQ(due[n].first, 900000 + static_cast<std::int64_t>(n)) << n;
    EXPECT_NEAR(due[n].second, static_cast<double>(n), 1e-9) << n;
  }
}

TEST(ShownPictureTimecodes, ASeekCountsFromThePictureShownThere) {
  ShownPictureTimecodes timecodes;
  timecodes.start(100, 25, false, pm::MediaTime::make(1, 25));
  timecodes.pictureRead(frame(0));
  drain(timecodes);
  timecodes.restartAt(pm::MediaTime::make(1, 1));  // 1 s: frame 25
  timecodes.pictureRead(frame(24));                // the key frame before it, not shown
  EXPECT_TRUE(drain(timecodes).empty());
  timecodes.pictureRead(frame(25));
  const auto due = drain(timecodes);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].first, 125);
}

TEST(ShownPictureTimecodes, AJumpInTimesMovesTheCountOnWithoutFillingIt) {
  ShownPictureTimecodes timecodes;
  timecodes.start(0, 25, false, pm::MediaTime::make(1, 25));
  timecodes.pictureRead(frame(0));
  drain(timecodes);
  timecodes.pictureRead(frame(100000));
  const auto due = drain(timecodes);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].first, 100000);
  // Without a start (a clip without timecode) nothing is handed out.
  ShownPictureTimecodes none;
  none.pictureRead(frame(0));
  EXPECT_EQ(none.nextSample(), nullptr);
}

}  // namespace
