/*
 * Checks how CVNTimeValue converts between timecode text, frame numbers and seconds, and how it
 * writes and reads timecode samples. The first tests use tables of known values and of text that
 * must be refused. The sample tests go from a value to bytes and back, then repeat the reading
 * with bytes that ffmpeg wrote into a movie, so they need the ffmpeg and ffprobe commands. The
 * last test covers the frame rate, field order and description of CVNDisplayMode.
 */
#include "pluginframework/CVNTimeValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pluginframework/CVNDisplayMode.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace pluginframework {
namespace {

// Text counts at the rounded rate, so a minute at 23.976 is 60 × 24 = 1440 frames. Drop frame
// skips labels, not pictures: ten minutes at 29.97 have 18000 labels less 2 in each of nine
// minutes, giving 17982. At 59.94 it is 36000 less 9 × 4, giving 35964.
TEST(CVNTimeValueTest, TextFrameNumberAndSecondsAtEachRate) {
  struct Case {
    double rate;
    bool drop;
    const char* text;
    std::int64_t frame;
  } cases[] = {
      {24000.0 / 1001, false, "00:01:00:00", 1440},
      {24000.0 / 1001, false, "01:00:00:00", 86400},
      {24, false, "00:00:01:00", 24},
      {24, false, "00:00:01:23", 47},
      {25, false, "01:00:00:00", 90000},
      {25, false, "23:59:59:24", 2159999},
      {30000.0 / 1001, true, "00:00:59;29", 1799},
      {30000.0 / 1001, true, "00:01:00;02", 1800},  // two numbers skipped
      {30000.0 / 1001, true, "00:10:00;00", 17982},  // not at the tenth minute
      {30000.0 / 1001, true, "01:00:00;00", 107892},
      {30000.0 / 1001, true, "10:00:00;00", 1078920},
      {30, false, "00:00:10:15", 315},
      {50, false, "00:00:01:49", 99},
      {60000.0 / 1001, true, "00:00:59;59", 3599},
      {60000.0 / 1001, true, "00:01:00;04", 3600},  // four numbers a minute at 59.94
      {60000.0 / 1001, true, "00:10:00;00", 35964},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.text);
    auto parsed = CVNTimeValue::initWithString(c.text, c.rate, c.drop);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->frameNumber(), c.frame);
    const CVNTimeValue fromFrame = CVNTimeValue::initWithFrameNumber(c.frame, c.rate, c.drop);
    EXPECT_EQ(fromFrame.string(), c.text);
    // Seconds are real time, not the label: 1440 frames at 24000/1001 last 60.06 seconds although
    // the text says one minute.
    EXPECT_NEAR(fromFrame.seconds(), c.frame / c.rate, 1e-9);
    // The seconds may fall a hair below the exact frame time, and the conversion must still give
    // this frame and not the one before.
    EXPECT_EQ(CVNTimeValue::timeValueWithSeconds(fromFrame.seconds(), c.rate, c.drop).frameNumber(), c.frame);
  }
}

TEST(CVNTimeValueTest, RefusesTextThatNamesNoFrame) {
  // Besides skipped labels, the rows hold fields one past their range (hour 24, minute 60, frame
  // 25 at 25 fps), a missing field, letters, a trailing space, and rates of zero and NaN.
  struct Case {
    const char* text;
    double rate;
    bool drop;
  } cases[] = {
      {"00:01:00;00", 30000.0 / 1001, true},  // skipped by drop frame
      {"00:01:00;03", 60000.0 / 1001, true},
      {"24:00:00:00", 25, false},
      {"00:60:00:00", 25, false},
      {"00:00:00:25", 25, false},
      {"00:00:00", 25, false},
      {"aa:00:00:00", 25, false},
      {"00:00:00:00 ", 25, false},
      {"00:00:00:00", 0, false},
      {"00:00:00:00", NAN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(CVNTimeValue::initWithString(c.text, c.rate, c.drop));
  }
  // Before zero counts back from midnight.
  EXPECT_EQ(CVNTimeValue::initWithFrameNumber(-1, 25, false).string(), "23:59:59:24");
}

TEST(CVNTimeValueTest, TimecodeSamplesHoldBigEndianFrameNumbers) {
  const CVNTimeValue value = CVNTimeValue::initWithFrameNumber(1078920, 30000.0 / 1001, true);
  // 1078920 is 0x00107688, with the highest byte first.
  EXPECT_EQ(value.dataRepresentation(), (std::vector<std::uint8_t>{0x00, 0x10, 0x76, 0x88}));
  auto format = value.createTimecodeFormatDescription();
  // The quanta are the whole number of labels in a second, 30, while the frame duration below
  // keeps the exact 1001/30000.
  EXPECT_EQ(format->frameQuanta(), 30u);
  EXPECT_EQ(format->frameDuration(), platform::media::MediaTime::make(1001, 30000));
  auto sample = value.createTimecodeSampleBufferWithPTS(platform::media::MediaTime::make(5, 1), format);
  ASSERT_NE(sample, nullptr);
  // The four bytes hold only the count. The semicolon in the text that comes back shows that the
  // rate and drop flag reach the reader with the sample, and the time stamp of 5 seconds has no
  // effect on it.
  auto back = CVNTimeValue::timeValueWithTimecodeSampleBuffer(*sample);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->string(), "10:00:00;00");
}

TEST(CVNTimeValueTest, FirstTimecodeSampleOfAMovieReadsAsFfprobeReports) {
  testing_support::TemporaryDirectory directory;
  const auto movie = directory / "tc.mov";
  // The semicolon in the timecode asks ffmpeg for drop frame.
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=r=30000/1001 -t 2 -c:v libx264 -timecode '10:00:00;00' " +
      testing_support::shellQuoted(movie)));
  std::string reported = testing_support::commandOutput(
      "ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " + testing_support::shellQuoted(movie));
  // ffprobe may print the tag for more than one stream, one to a line; the first is enough.
  reported = reported.substr(0, reported.find('\n'));
  ASSERT_EQ(reported, "10:00:00;00");

  AVFormatContext* context = nullptr;
  ASSERT_EQ(avformat_open_input(&context, movie.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
  int timecodeStream = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    // The timecode track is found by its four-character tag, as its position among the streams is
    // not fixed.
    if (context->streams[i]->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd')) timecodeStream = static_cast<int>(i);
  }
  ASSERT_GE(timecodeStream, 0);
  AVPacket* packet = av_packet_alloc();
  std::vector<std::uint8_t> sampleBytes;
  // Packets of other streams are skipped until the first timecode packet with data. The bytes are
  // copied out before the packet is released, and it is released before the loop can end.
  while (av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == timecodeStream) sampleBytes.assign(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
    if (!sampleBytes.empty()) break;
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  ASSERT_EQ(sampleBytes.size(), 4u);

  const CVNTimeValue track = CVNTimeValue::initWithFrameNumber(0, 30000.0 / 1001, true);
  // Serves as a container: a sample for frame 0 whose format gives the rate and drop flag, which
  // are set here and not read from the movie.
  auto sample = CVNTimeValue::initWithFrameNumber(0, 30000.0 / 1001, true)
                    .createTimecodeSampleBufferWithPTS(platform::media::MediaTime::zero(),
                                                       track.createTimecodeFormatDescription());
  // Replaces the zero count with the movie's own bytes. The size check above ensures that there
  // are four to copy.
  std::memcpy(sample->dataBuffer()->data(), sampleBytes.data(), 4);
  auto value = CVNTimeValue::timeValueWithTimecodeSampleBuffer(*sample);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->string(), reported);
}

TEST(CVNDisplayModeTest, RatesFieldsAndPAL) {
  // 1080i50 names fields: 1 and 25 make 25 frames a second, each of two fields.
  const CVNDisplayMode hd("1080i50", 1, 25, 1920, 1080, FieldDominance::TopFieldFirst);
  EXPECT_TRUE(hd.interlaced());
  EXPECT_TRUE(hd.isPAL());
  EXPECT_DOUBLE_EQ(hd.frameRate(), 25.0);
  EXPECT_EQ(hd.frameDurationAsCMTime(), platform::media::MediaTime::make(1, 25));
  const CVNDisplayMode ntsc("1080p29.97", 1001, 30000, 1920, 1080, FieldDominance::Progressive);
  EXPECT_FALSE(ntsc.interlaced());
  EXPECT_FALSE(ntsc.isPAL());
  // The rate is the frame duration turned over, 30000/1001, so it stays exact.
  EXPECT_EQ(ntsc.frameRateAsCMTime().value, 30000);
  EXPECT_EQ(ntsc.frameRateAsCMTime().timeScale, 1001);
  // PAL here goes by the rate, not the picture size: 50 frames a second at 720 lines counts too.
  EXPECT_TRUE(CVNDisplayMode("720p50", 1, 50, 1280, 720, FieldDominance::Progressive).isPAL());
  EXPECT_TRUE(CVNDisplayMode("x", 1, 50, 1, 1, FieldDominance::BottomFieldFirst).interlaced());
  EXPECT_EQ(CVNDisplayMode::descriptionForDisplayMode(&hd), "1080i50 (1920 x 1080, 25.00 fps, interlaced, top field first)");
  EXPECT_EQ(CVNDisplayMode::descriptionForDisplayMode(nullptr), "No display mode");
}

}  // namespace
}  // namespace pluginframework
