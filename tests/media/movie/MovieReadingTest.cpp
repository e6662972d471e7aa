// Packet reading: every sample buffer's times equal what ffprobe lists less
// the start offset, per container and codec; the out point stops reading and
// an extension hands back the held packets without reading the file again;
// what is held past the out point stays bounded; truncated files end
// cleanly; uncompressed pictures wrap the packet's bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "tests/media/movie/MovieFixtures.h"

namespace {

using media::CVNFFmpegMovieAssetReader;
using media::MediaURL;
namespace pm = platform::media;

// Loads the file's information but doesn't start reading. Callers check isValid(), set options
// such as the duration update, and then call initReading() themselves.
std::unique_ptr<CVNFFmpegMovieAssetReader> loadedReader(const std::filesystem::path& path) {
  auto reader = std::make_unique<CVNFFmpegMovieAssetReader>(MediaURL::fileURLWithPath(path), "test");
  reader->loadInfo(false, false);
  return reader;
}

// A sample together with the track number the reader reported for it. The number has a meaning
// only where the sample came through readAll().
struct Sample {
  pm::SampleBufferRef buffer;
  std::int32_t track = 0;
};

// Reads until the reader returns null, which is the end of the file or the out point. The reader
// can deliver more afterwards if its out point is extended.
std::vector<Sample> readAll(CVNFFmpegMovieAssetReader& reader) {
  std::vector<Sample> samples;
  std::int32_t track = -1;
  while (auto sample = reader.nextSampleBufferForTrackIndex(&track)) samples.push_back({sample, track});
  return samples;
}

// A sample without a format description counts as not being video, so the description is tested
// before it is used.
bool isVideo(const Sample& sample) {
  return sample.buffer->formatDescription() && sample.buffer->formatDescription()->mediaType() == pm::kMediaTypeVideo;
}

// A stream time in ticks as a media time, for comparing with ours plus the start offset.
pm::MediaTime ticks(std::int64_t value, AVRational timeBase) {
  // The product stays in whole numbers, so nothing is rounded: 3 ticks of 1001/30000 s become
  // 3003/30000 s.
  return pm::MediaTime::make(value * timeBase.num, timeBase.den);
}

// The track count serves two checks: whether audio is expected at all, and the upper bound for the
// track numbers reported.
struct TimingCase {
  const char* fixture;
  std::size_t audioTracks;
};

// The probed times are the raw ones in the file, while the reader's times start near zero. Each
// comparison therefore adds the start offset back before comparing with the probed ticks.
TEST(MovieReading, SampleTimesEqualTheProbedPacketsLessTheStartOffset) {
  const TimingCase cases[] = {{"x264.mov", 1}, {"x264.mkv", 1}, {"mpeg2.ts", 1}, {"op1a.mxf", 1},
                              {"movie.dv", 1}, {"v210.mov", 0},  {"prores.mov", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto path = movie_fixtures::fixture(c.fixture);
    ASSERT_FALSE(path.empty());
    auto reader = loadedReader(path);
    ASSERT_TRUE(reader->isValid()) << reader->validationError();
    reader->initReading();
    const AVRational timeBase = reader->videoStream()->time_base;
    const auto probed = movie_fixtures::probePackets(path, "v:0");

    // The expected start offset is the smallest presentation time among the first ten packets that
    // have one. The first packet alone wouldn't do: with B-frames, or an open group, a later
    // packet can be shown earlier. Packets without a time don't count towards the ten.
    std::int64_t smallest = INT64_MAX;
    for (std::size_t i = 0, seen = 0; i < probed.size() && seen < 10; ++i) {
      if (probed[i].pts) smallest = std::min(smallest, *probed[i].pts), ++seen;
    }
    EXPECT_EQ(pm::compare(reader->startOffset(), ticks(smallest, timeBase)), 0);

    const auto samples = readAll(*reader);
    std::vector<Sample> video;
    std::size_t audio = 0;
    for (const auto& sample : samples) {
      if (isVideo(sample)) {
        video.push_back(sample);
      } else if (sample.buffer->formatDescription()->mediaType() == pm::kMediaTypeAudio) {
        ++audio;
        // With one audio track the only number accepted is 0. A negative number turns into a huge
        // one in the cast and fails as well.
        EXPECT_LT(static_cast<std::size_t>(sample.track), c.audioTracks);
        EXPECT_GT(sample.buffer->dataBuffer()->dataLength(), 0U);
      }
    }
    EXPECT_EQ(audio > 0, c.audioTracks > 0);
    // Both lists are in file order, so equal sizes let the loop pair them by index.
    ASSERT_EQ(video.size(), probed.size());
    for (std::size_t i = 0; i < video.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& buffer = *video[i].buffer;
      ASSERT_TRUE(probed[i].pts);
      EXPECT_EQ(pm::compare(buffer.presentationTimeStamp() + reader->startOffset(), ticks(*probed[i].pts, timeBase)), 0);
      if (probed[i].dts) {
        EXPECT_EQ(pm::compare(buffer.decodeTimeStamp() + reader->startOffset(), ticks(*probed[i].dts, timeBase)), 0);
      } else {
        // A decode time missing in the file must stay invalid in the sample and not be replaced by
        // a made-up one.
        EXPECT_FALSE(buffer.decodeTimeStamp().isValid());
      }
      // A duration that is missing or zero in the probe gives nothing to compare with, so the
      // sample's own value is left unchecked.
      if (probed[i].duration && *probed[i].duration > 0) {
        EXPECT_EQ(pm::compare(buffer.duration(), ticks(*probed[i].duration, timeBase)), 0);
      }
    }
    EXPECT_TRUE(reader->finishedReading());
    // Asking again after the end still gives null.
    EXPECT_FALSE(reader->nextSampleBufferForTrackIndex(nullptr));
  }
}

TEST(MovieReading, UncompressedPicturesWrapThePacketBytes) {
  auto reader = loadedReader(movie_fixtures::fixture("v210.mov"));
  ASSERT_TRUE(reader->isValid());
  reader->initReading();
  const auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
  ASSERT_TRUE(sample && sample->imageBuffer());
  EXPECT_EQ(sample->imageBuffer()->width(), 64U);
  EXPECT_EQ(sample->imageBuffer()->height(), 48U);
  EXPECT_EQ(sample->imageBuffer()->pixelFormatType(), pm::fourCC("v210"));
  // This format packs rows in blocks of 48 pixels and 128 bytes. A width of 64 needs two blocks,
  // so a row takes 256 bytes.
  EXPECT_EQ(sample->imageBuffer()->bytesPerRow(), 128U * 2);
}

// A first reader delivers the whole clip as the reference. A second one stops at 0.6 s, is
// extended to 2 s, and must deliver the same samples in the same order across the break.
TEST(MovieReading, AnExtendedOutPointDeliversTheHeldPacketsWithoutReadingTheFile) {
  auto whole = loadedReader(movie_fixtures::fixture("x264.mov"));
  whole->initReading();
  const auto everything = readAll(*whole);

  auto reader = loadedReader(movie_fixtures::fixture("x264.mov"));
  reader->initReading();
  reader->setOutPointInSeconds(0.6);
  const auto first = readAll(*reader);
  ASSERT_TRUE(reader->finishedReading());
  for (const auto& sample : first) {
    if (isVideo(sample)) {
      // The out point works on decode times. A picture decoded before 0.6 s is delivered even if
      // it is shown later, since others may depend on it.
      EXPECT_LT(sample.buffer->decodeTimeStamp().seconds(), 0.6);
    }
  }
  const std::size_t held = reader->beyondOutPointPacketCount();
  ASSERT_GE(held, 2U);
  // Taken after reading has stopped, so any increase in the next step would come from the
  // extension.
  const std::int64_t readBefore = reader->packetsReadFromFile();

  reader->updateOutPoint(2.0);
  EXPECT_FALSE(reader->finishedReading());
  std::vector<Sample> rest;
  // Asks for exactly as many samples as were held; one more could need the file and spoil the
  // count checked below. The track is unused here, and a null sample would be caught in the final
  // loop.
  for (std::size_t i = 0; i < held; ++i) rest.push_back({reader->nextSampleBufferForTrackIndex(nullptr), 0});
  EXPECT_EQ(reader->packetsReadFromFile(), readBefore);
  for (const auto& sample : readAll(*reader)) rest.push_back(sample);

  ASSERT_EQ(first.size() + rest.size(), everything.size());
  for (std::size_t i = 0; i < everything.size(); ++i) {
    // Treats the two parts as one list: with 40 samples in the first part, index 43 is the fourth
    // of the rest.
    const auto& ours = i < first.size() ? first[i] : rest[i - first.size()];
    ASSERT_TRUE(ours.buffer);
    EXPECT_EQ(pm::compare(ours.buffer->presentationTimeStamp(), everything[i].buffer->presentationTimeStamp()), 0) << i;
  }
}

TEST(MovieReading, WhatIsHeldPastTheOutPointStaysBoundedAndAnExtensionSeeks) {
  // The audio ends before the out point, so reading goes on to the end of the file.
  auto reader = loadedReader(movie_fixtures::fixture("shortaudio.mov"));
  ASSERT_TRUE(reader->isValid());
  // The clip must be well above the 4 MiB limit checked below, otherwise everything could be held
  // and the limit would never be reached.
  ASSERT_GT(std::filesystem::file_size(movie_fixtures::fixture("shortaudio.mov")), 6U << 20);
  reader->initReading();
  reader->setOutPointInSeconds(0.5);
  std::vector<double> shown;
  for (const auto& sample : readAll(*reader)) {
    if (isVideo(sample)) shown.push_back(sample.buffer->presentationTimeStamp().seconds());
  }
  // Pictures 0 to 12 qualify: number 12 is at 12 / 25 = 0.48 s and number 13 at 0.52 s.
  EXPECT_EQ(shown.size(), 13U);  // decode times below 0.5 s
  EXPECT_LE(reader->beyondOutPointBytes(), 4 << 20);

  reader->updateOutPoint(6.0);
  for (const auto& sample : readAll(*reader)) {
    if (!isVideo(sample)) continue;
    // Not all packets could be held, so the reader goes back in the file to a key frame. Pictures
    // delivered again only for the decoder carry this mark and would otherwise be counted twice.
    if (sample.buffer->sampleAttachment(0, pm::kSampleAttachmentKeyDoNotDisplay).booleanOr(false)) continue;
    shown.push_back(sample.buffer->presentationTimeStamp().seconds());
  }
  // Six seconds at 25 pictures a second, both parts together. The loop then shows that there is no
  // gap or repeat at the join, where picture 13 must follow at 0.52 s.
  ASSERT_EQ(shown.size(), 150U);
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], i / 25.0, 1e-9) << i;
}

TEST(MovieReading, TruncatedFilesEndCleanlyAndShortenTheDuration) {
  for (const char* name : {"mpeg2.ts", "x264.mkv"}) {
    SCOPED_TRACE(name);
    const auto source = movie_fixtures::fixture(name);
    const auto path = movie_fixtures::fixtureFolder() / (std::string("cut-") + name);
    // The cut is made on a copy because the fixture itself is shared with the other tests of the
    // run.
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(path, std::filesystem::file_size(source) / 2);

    auto reader = loadedReader(path);
    ASSERT_TRUE(reader->isValid());
    const double before = reader->duration().seconds();
    // Set before reading starts, since the duration is corrected from what is met on the way to
    // the end.
    reader->setShouldUpdateDurationWhenReadingAfterEOF(true);
    reader->initReading();
    double last = 0;
    for (const auto& sample : readAll(*reader)) {
      if (isVideo(sample)) last = std::max(last, sample.buffer->decodeTimeStamp().seconds());
    }
    EXPECT_TRUE(reader->finishedReading());
    EXPECT_GT(last, 0.2);
    // The whole clip lasts 2 s. The corrected duration must be clearly shorter, no longer than the
    // first estimate, and still reach the last decode time delivered. The out point must not lie
    // beyond it.
    EXPECT_LT(reader->duration().seconds(), 1.9);
    EXPECT_LE(reader->duration().seconds(), before);
    EXPECT_GE(reader->duration().seconds(), last);
    EXPECT_LE(pm::compare(reader->outPoint(), reader->duration()), 0);
  }
}

TEST(MovieReading, ReadingToTheEndMeasuresTheWholeClip) {
  // 2 s with B-frames; the Matroska file's first pictures carry no decode
  // time, so its decode times alone would come up short.
  for (const char* name : {"x264.mkv", "x264.mov", "mpeg2.ts"}) {
    SCOPED_TRACE(name);
    auto reader = loadedReader(movie_fixtures::fixture(name));
    ASSERT_TRUE(reader->isValid());
    reader->setShouldUpdateDurationWhenReadingAfterEOF(true);
    reader->initReading();
    // The samples are dropped; reading to the end is what makes the reader measure the clip.
    readAll(*reader);
    EXPECT_TRUE(reader->finishedReading());
    EXPECT_NEAR(reader->duration().seconds(), 2.0, 1e-3);
  }
}

TEST(MovieReading, AShortUncompressedPacketIsSkipped) {
  // Cut in the middle of a picture: the last packet is short of its rows.
  const auto source = movie_fixtures::fixture("v210.mov");
  const auto path = movie_fixtures::fixtureFolder() / "cut-v210.mov";
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  // A row of 256 bytes times 48 rows, 12288 bytes a picture.
  constexpr std::uintmax_t kPicture = 256 * 48;
  // Takes off one and a half pictures, 18432 bytes: the last picture is gone and the one before it
  // keeps half its rows. This fixture is written with its index at the front, so the cut falls in
  // picture data and the file can still be opened.
  std::filesystem::resize_file(path, std::filesystem::file_size(source) - kPicture * 3 / 2);
  auto reader = loadedReader(path);
  ASSERT_TRUE(reader->isValid());
  reader->initReading();
  std::size_t pictures = 0;
  for (const auto& sample : readAll(*reader)) {
    ASSERT_TRUE(sample.buffer->imageBuffer());
    EXPECT_EQ(sample.buffer->imageBuffer()->bytesPerRow() * 48, kPicture);
    ++pictures;
  }
  // The clip of 0.4 s has ten pictures. Neither the missing one nor the half one is delivered,
  // which leaves eight.
  EXPECT_EQ(pictures, 10U - 2);
}

TEST(MovieReading, MPEG2PacketsWithoutTimesGetThemFromTheGroupStart) {
  // The first (closed) group's packets, read by the test itself, with the
  // times of all but the I picture cleared: the reader computes them from
  // the group start and each picture's temporal reference.
  const auto path = movie_fixtures::fixture("mpeg2.ts");
  auto reader = loadedReader(path);
  reader->initReading();
  EXPECT_TRUE(reader->hasBFrames());

  AVFormatContext* context = nullptr;
  // A separate context reads the packets, so they can be changed without disturbing the reader's
  // own position in the file.
  ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
  const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  int repaired = 0;
  // The packet is released in the loop's last clause, which also runs after a continue, so skipped
  // audio packets are released too. Ten pictures stay inside the first group, as groups are 12
  // long.
  for (int pictures = 0; pictures < 10 && av_read_frame(context, packet) >= 0; av_packet_unref(packet)) {
    if (packet->stream_index != video) continue;
    ++pictures;
    const std::int64_t original = packet->pts;
    const bool intra = pictures == 1;
    if (!intra) packet->pts = AV_NOPTS_VALUE;
    std::int64_t frameType = 0;
    std::int32_t temporalOrder = -1;
    ASSERT_TRUE(reader->extractPtsFromMPEG2Header(*packet, &frameType, &temporalOrder));
    EXPECT_EQ(frameType == 1, intra);
    // The call writes the computed time into the packet itself, and it must equal the one that was
    // cleared.
    EXPECT_EQ(packet->pts, original) << pictures;
    repaired += intra ? 0 : 1;
  }
  EXPECT_EQ(repaired, 9);
  av_packet_free(&packet);
  avformat_close_input(&context);
}

}  // namespace
