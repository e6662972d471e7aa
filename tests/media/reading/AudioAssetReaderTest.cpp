// Audio files: every packet read compared with what ffprobe (and ffmpeg's
// raw copy of linear PCM) says the file holds, seeks to the nearest packet,
// the out point, cover pictures, and refusals of files that are not audio.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>

extern "C" {
#include <libavutil/md5.h>
}

#include "media/readers/AssetReaderRegistry.h"
#include "media/readers/audio/CVNAudioAssetReader.h"
#include "media/validation/CVNEngineValidation.h"
#include "platform/media/ImageSource.h"
#include "tests/media/movie/MovieFixtures.h"
#include "tests/common/MediaFixtures.h"

namespace {

using media::CVNAudioAssetReader;
using media::MediaURL;
using platform::media::MediaTime;
using platform::media::fourCC;
using testing_support::shellQuoted;

// Three seconds of stereo at 48 kHz are 144000 frames, and the frame, packet and buffer counts
// expected below follow from that. Changing the rate, length or channels means working them out
// again.
constexpr const char* kSine = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2";

// Builds a fixture with ffmpeg and returns its path. Commands that stand on their own go through
// makeFileOnce(); those that name a file in the fixture folder, as the cover tests do, run
// directly.
std::filesystem::path makeFile(const std::string& name, const std::string& arguments) {
  const auto path = movie_fixtures::fixtureFolder() / ("audio-" + name);
  // The name alone decides: a second call with the same name but other arguments gets the first
  // file back, so different contents need different names.
  if (std::filesystem::exists(path)) return path;
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
  // A command reading this run's own files differs in every process: kept, it would only fill the cache.
  if (arguments.find(movie_fixtures::fixtureFolder().string()) != std::string::npos) {
    testing_support::runCommand(command + " " + shellQuoted(path));
  } else {
    testing_support::makeFileOnce(command, path);
  }
  return path;
}

// The name's extension picks the container and the second argument the codec, so "a.aac" and
// "aac.m4a" hold the same codec in two wrappings.
std::filesystem::path sineFile(const std::string& name, const std::string& codec) {
  return makeFile(name, std::string(kSine) + " -c:a " + codec);
}

// Unlike makeFile(), this replaces a file of the same name on each call.
std::filesystem::path writeBytes(const std::string& name, const std::string& bytes) {
  const auto path = movie_fixtures::fixtureFolder() / ("audio-" + name);
  // The stream is a temporary, closed at the end of this statement, so the bytes are written out
  // before a reader opens the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Loads a reader and blocks until its completion callback has run. A failed load also returns a
// reader, so callers check isValid() before going on.
std::unique_ptr<CVNAudioAssetReader> loadedAudioReader(const std::filesystem::path& path) {
  auto reader = std::make_unique<CVNAudioAssetReader>(MediaURL::fileURLWithPath(path), "audio");
  std::promise<void> done;
  reader->loadInfoWithMetadata(false, false, [&] { done.set_value(); });
  // The callback refers to the promise on this stack frame, so the function must not return before
  // it has fired.
  done.get_future().wait();
  return reader;
}

struct ProbedAudioPacket {
  std::int64_t pts = 0;  // frames
  std::size_t size = 0;
  std::string md5;
};

// Turns ffprobe's key=value lines into a list in file order. Fields gather in one packet until its
// closing tag, which stores it and starts an empty one.
std::vector<ProbedAudioPacket> probeAudioPackets(const std::filesystem::path& path) {
  std::istringstream lines(testing_support::commandOutputOnce(
      "ffprobe -v error -select_streams a:0 -show_packets -show_data_hash md5 -show_entries packet=pts_time,size,data_hash",
      path));
  std::vector<ProbedAudioPacket> packets;
  ProbedAudioPacket packet;
  for (std::string line; std::getline(lines, line);) {
    // In frames at 48 kHz, whatever the stream's time base.
    if (line.starts_with("pts_time=")) packet.pts = std::llround(std::stod(line.substr(9)) * 48000);
    if (line.starts_with("size=")) packet.size = std::stoul(line.substr(5));
    // The hash follows the algorithm's name and a colon; what is left after the cut has the form
    // md5Of() returns.
    if (line.starts_with("data_hash=")) packet.md5 = line.substr(line.find(':') + 1);
    if (line == "[/PACKET]") packets.push_back(std::exchange(packet, {}));
  }
  return packets;
}

std::string md5Of(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), bytes.size());
  // Thirty-two hex digits and the terminator. Each snprintf() below writes two digits and a null
  // that the next one overwrites.
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Every buffer until the reader says it has finished.
std::vector<platform::media::SampleBufferRef> readAll(CVNAudioAssetReader& reader) {
  std::vector<platform::media::SampleBufferRef> buffers;
  // The cap makes a reader that never finishes fail a test instead of hanging it. A null buffer
  // does not end the loop; finishedReading() does.
  for (int guard = 0; guard < 100000 && !reader.finishedReading(); ++guard) {
    // Starts at an impossible index, so the check below also shows that the reader filled it in.
    std::int32_t track = -1;
    if (auto buffer = reader.nextSampleBufferForTrackIndex(&track)) {
      EXPECT_EQ(track, 0);
      buffers.push_back(std::move(buffer));
    }
  }
  return buffers;
}

// Copies one compressed packet out of a buffer by its description. Linear PCM buffers carry no
// descriptions, and at() would throw for them.
std::vector<std::uint8_t> packetBytes(const platform::media::SampleBuffer& buffer, std::size_t index) {
  const auto& description = buffer.packetDescriptions().at(index);
  const auto bytes = buffer.dataBuffer()->bytes().subspan(static_cast<std::size_t>(description.startOffset),
                                                          description.dataByteSize);
  return {bytes.begin(), bytes.end()};
}

TEST(AudioAssetReader, LinearPCMMatchesTheRawSamples) {
  struct Case {
    const char* name;
    const char* codec;
    const char* raw;
    std::uint32_t flags;
    std::uint32_t bits;
  } const cases[] = {
      {"s16.wav", "pcm_s16le", "s16le", 0xC, 16},
      {"s24.aif", "pcm_s24be", "s24be", 0xE, 24},
      {"f32.caf", "pcm_f32le", "f32le", 0x9, 32},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = sineFile(item.name, item.codec);
    // ffmpeg copies the samples without converting them, so byte order and width stay as in the
    // file and can be compared byte for byte.
    const auto raw = testing_support::commandOutputOnce("ffmpeg -nostdin -loglevel error -i", path,
                                                        std::string("-c copy -f ") + item.raw + " -");
    ASSERT_TRUE(CVNAudioAssetReader::canOpenAssetWithMediaURL(MediaURL::fileURLWithPath(path)));
    auto reader = loadedAudioReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->assetType(), media::kAssetTypeSound);
    EXPECT_EQ(reader->numberOfAudioChannels(), 2);
    EXPECT_EQ(reader->asbd().formatID, fourCC("lpcm"));
    EXPECT_EQ(reader->asbd().formatFlags, item.flags);
    EXPECT_EQ(reader->asbd().bitsPerChannel, item.bits);
    EXPECT_EQ(reader->duration(), MediaTime::make(144000, 48000));
    reader->initReading();
    EXPECT_EQ(reader->packetCount(), 144000u);
    // For linear PCM a packet is one frame of two channels: 4 bytes at 16 bits, 6 at 24 and 8 at
    // 32.
    EXPECT_EQ(reader->maxPacketSize(), 2 * item.bits / 8);

    const auto buffers = readAll(*reader);
    ASSERT_EQ(buffers.size(), 75u);  // 144000 / 1920
    std::string read;
    for (const auto& buffer : buffers) {
      EXPECT_EQ(buffer->numSamples(), 1920u);
      // Holds for each buffer, not just the first: the time stamp does not tell where in the file
      // a buffer comes from.
      EXPECT_EQ(buffer->presentationTimeStamp(), MediaTime::make(0, 48000));
      EXPECT_TRUE(buffer->packetDescriptions().empty());
      EXPECT_EQ(buffer->formatDescription(), reader->audioFormatDescriptionForTrackIndex(0));
      const auto bytes = buffer->dataBuffer()->bytes();
      read.append(bytes.begin(), bytes.end());
    }
    // Comparing the joined buffers with the whole stream catches a gap, a repeat or a wrong order
    // between buffers as well as wrong samples.
    EXPECT_EQ(read, raw);

    // Seeks land on the frame: the first buffer starts at byte frame × bytes per frame.
    const std::size_t bytesPerFrame = 2 * item.bits / 8;
    // These are frames 48000, 12000 and 143995. The last leaves five frames before the end, so it
    // also covers a short final buffer.
    for (const double seconds : {1.0, 0.25, 2.9999}) {
      reader->seekToTime(seconds, true, false);
      const auto frame = static_cast<std::size_t>(seconds * 48000);
      // Checked before reading, because taking a buffer moves this position on.
      EXPECT_EQ(reader->nextReadStartingPacket(), static_cast<std::int64_t>(frame));
      std::int32_t track = -1;
      const auto buffer = reader->nextSampleBufferForTrackIndex(&track);
      ASSERT_TRUE(buffer);
      const auto bytes = buffer->dataBuffer()->bytes();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), raw.substr(frame * bytesPerFrame, bytes.size()));
      // From frame 143995 the buffer holds min(1920, 5) = 5 frames, which is 20 bytes at 16 bits.
      EXPECT_EQ(bytes.size(), std::min<std::size_t>(1920, 144000 - frame) * bytesPerFrame);
    }
  }
}

TEST(AudioAssetReader, CompressedPacketsMatchFFprobe) {
  struct Case {
    const char* name;
    const char* codec;
    const char* formatID;
    std::size_t headerBytes;  // ADTS headers go; the rest is the packet as stored
  } const cases[] = {
      {"a.mp3", "libmp3lame", ".mp3", 0}, {"a.aac", "aac", "aac ", 7},   {"aac.m4a", "aac", "aac ", 0},
      {"alac.m4a", "alac", "alac", 0},    {"a.flac", "flac", "flac", 0},   {"alac.caf", "alac", "alac", 0},
      {"mp3.caf", "libmp3lame", ".mp3", 0},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = sineFile(item.name, item.codec);
    const auto probed = probeAudioPackets(path);
    ASSERT_FALSE(probed.empty());
    auto reader = loadedAudioReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(platform::media::fourCCString(reader->asbd().formatID), item.formatID);
    EXPECT_EQ(reader->numberOfAudioChannels(), 2);
    const auto description = reader->audioFormatDescriptionForTrackIndex(0);
    ASSERT_TRUE(description);
    // The MP3 cases are left out of the cookie check; the other formats here must supply one.
    if (std::string(item.formatID) != ".mp3") {
      EXPECT_FALSE(description->magicCookie().empty());
    }
    reader->initReading();
    // The reader's count may differ by one from the number of packets ffprobe lists, so the exact
    // comparison is made on the buffers read below.
    EXPECT_NEAR(static_cast<double>(reader->packetCount()), static_cast<double>(probed.size()), 1.0);
    reader->setOutPoint(MediaTime::zero());  // the whole file, past the duration's last whole packet

    const auto buffers = readAll(*reader);
    ASSERT_EQ(buffers.size(), probed.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE(i);
      // Compressed audio comes one packet to a buffer, where linear PCM came 1920 frames at a
      // time.
      ASSERT_EQ(buffers[i]->numSamples(), 1u);
      ASSERT_EQ(buffers[i]->packetDescriptions().size(), 1u);
      const auto bytes = packetBytes(*buffers[i], 0);
      EXPECT_LE(bytes.size(), reader->maxPacketSize());
      // ffprobe's hash and size for a raw ADTS packet include its header, which the reader
      // removes. The hashes cannot agree then, so the size is compared: a 200-byte packet must
      // come out as 193.
      if (item.headerBytes == 0) {
        EXPECT_EQ(md5Of(bytes), probed[i].md5);
      } else {
        EXPECT_EQ(bytes.size(), probed[i].size - item.headerBytes);
      }
    }
  }
}

// The same frames with a CRC after each header: protection bit cleared,
// two bytes more per frame.
std::string withADTSCRC(const std::vector<std::uint8_t>& adts) {
  std::string out;
  for (std::size_t at = 0; at + 7 <= adts.size();) {
    // The frame length, header included, is 13 bits spread over three bytes: the low two of byte
    // 3, all of byte 4 and the high three of byte 5. Length 371 is stored as 0, 46 and 3, since 46
    // × 8 + 3 = 371.
    const std::size_t length = ((adts[at + 3] & 3u) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    // A length below the header size would stall the loop or step into the middle of a frame, and
    // one past the end would read outside the data.
    if (length < 7 || at + length > adts.size()) break;
    std::vector<std::uint8_t> header(adts.begin() + static_cast<std::ptrdiff_t>(at),
                                     adts.begin() + static_cast<std::ptrdiff_t>(at + 7));
    // The lowest bit of byte 1 set means no CRC, so 0xF1 becomes 0xF0.
    header[1] &= 0xFE;
    // The stored length has to count the two added bytes, or a reader would look for the next
    // header too early. 371 becomes 373: byte 4 stays 46 and the low three bits go from 3 to 5.
    // The masks keep the other fields that share bytes 3 and 5.
    const std::size_t longer = length + 2;
    header[3] = static_cast<std::uint8_t>((header[3] & 0xFC) | (longer >> 11));
    header[4] = static_cast<std::uint8_t>(longer >> 3);
    header[5] = static_cast<std::uint8_t>((header[5] & 0x1F) | ((longer & 7) << 5));
    out.append(header.begin(), header.end());
    // A fixed pair, not a checksum of the frame, so the test passes only with a reader that steps
    // over the CRC without refusing a mismatch. The explicit length is the number of bytes to
    // append.
    out.append("\x5A\xA5", 2);
    out.append(adts.begin() + static_cast<std::ptrdiff_t>(at + 7), adts.begin() + static_cast<std::ptrdiff_t>(at + length));
    // Steps by the old length, as the position is in the input and not in the longer output.
    at += length;
  }
  return out;
}

TEST(AudioAssetReader, ADTSWithAndWithoutCRCGiveTheSameFrames) {
  const auto plain = sineFile("a.aac", "aac");
  const auto bytes = testing_support::readFileBytes(plain);
  ASSERT_GE(bytes.size(), 7u);
  // withADTSCRC() adds two bytes to each frame without looking at this bit, so the source must
  // start out without a CRC.
  ASSERT_EQ(bytes[1], 0xF1);  // no CRC
  const auto protectedFile = writeBytes("crc.aac", withADTSCRC(bytes));
  std::vector<std::string> frames[2];
  std::vector<std::uint8_t> cookies[2];
  for (int i = 0; i < 2; ++i) {
    auto reader = loadedAudioReader(i == 0 ? plain : protectedFile);
    ASSERT_TRUE(reader->isValid());
    cookies[i] = reader->audioFormatDescriptionForTrackIndex(0)->magicCookie();
    reader->setOutPoint(MediaTime::zero());
    for (const auto& buffer : readAll(*reader)) {
      const auto packet = packetBytes(*buffer, 0);
      frames[i].emplace_back(packet.begin(), packet.end());
    }
  }
  EXPECT_EQ(testing_support::readFileBytes(protectedFile).at(1), 0xF0);
  // Compared with ffprobe first, so that two equally empty or short results cannot pass as the
  // same.
  EXPECT_EQ(frames[0].size(), probeAudioPackets(plain).size());
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_FALSE(cookies[0].empty());
  EXPECT_EQ(cookies[1], cookies[0]);
}

TEST(AudioAssetReader, PacketsAboveTheFormatsBoundAreSkipped) {
  // STREAMINFO says no frame exceeds 16 bytes: every packet breaks it.
  auto bytes = testing_support::readFileBytes(sineFile("a.flac", "flac"));
  ASSERT_GT(bytes.size(), 18u);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
  // Bytes 15 to 17 hold STREAMINFO's largest frame size, high byte first, so 0, 0, 16 reads as 16.
  bytes[15] = 0;
  bytes[16] = 0;
  bytes[17] = 16;
  auto reader = loadedAudioReader(writeBytes("small-bound.flac", std::string(bytes.begin(), bytes.end())));
  ASSERT_TRUE(reader->isValid());
  reader->initReading();
  EXPECT_EQ(reader->maxPacketSize(), 16u);
  // No buffer comes out, yet the reader still reaches its end: oversized packets are passed over
  // and do not stop it.
  EXPECT_TRUE(readAll(*reader).empty());
  EXPECT_TRUE(reader->finishedReading());

  // A frame size the encoder left unknown: the largest block stored verbatim bounds it.
  bytes[17] = 0;
  // Bytes 10 and 11 are the largest block size in frames, high byte first.
  const std::uint32_t largestBlock = (bytes[10] << 8) | bytes[11];
  auto unknown = loadedAudioReader(writeBytes("no-bound.flac", std::string(bytes.begin(), bytes.end())));
  ASSERT_TRUE(unknown->isValid());
  unknown->initReading();
  // Two channels of two bytes per frame, plus 64: a largest block of 4608 frames gives 64 + 18432
  // = 18496.
  EXPECT_EQ(unknown->maxPacketSize(), 64 + largestBlock * 2 * 2);
  unknown->setOutPoint(MediaTime::zero());
  // Only the header was changed, so with a workable bound as many packets must come out as the
  // untouched file holds.
  EXPECT_EQ(readAll(*unknown).size(), probeAudioPackets(sineFile("a.flac", "flac")).size());
}

TEST(AudioAssetReader, SeeksGoToTheNearestPacket) {
  const auto aac = sineFile("aac.m4a", "aac");
  auto reader = loadedAudioReader(aac);
  ASSERT_TRUE(reader->isValid());
  reader->initReading();
  // Packet n starts at frame 1024 n: half a packet rounds down.
  struct Case {
    // 2.5 s is frame 120000 = 117 × 1024 + 192, nearest to packet 117. A time before the start
    // goes to packet 0.
    double seconds;
    std::int64_t packet;
  } const cases[] = {
      {1.0, 47},  // 48000 = 46 × 1024 + 896
      {0.0, 0},
      {-1.0, 0},
      {(10 * 1024 + 512) / 48000.0, 10},
      {(10 * 1024 + 513) / 48000.0, 11},
      {2.5, 117},
  };
  const auto probed = probeAudioPackets(aac);
  for (const auto& item : cases) {
    SCOPED_TRACE(item.seconds);
    // Both flags are the reverse of those in the other seeks of these tests, and the landing point
    // is still the nearest packet.
    reader->seekToTime(item.seconds, false, true);
    EXPECT_EQ(reader->nextReadStartingPacket(), item.packet);
    std::int32_t track = -1;
    const auto buffer = reader->nextSampleBufferForTrackIndex(&track);
    ASSERT_TRUE(buffer);
    // The index alone could be right while the wrong data is read, so the bytes are checked
    // against the packet ffprobe lists there.
    EXPECT_EQ(md5Of(packetBytes(*buffer, 0)), probed.at(static_cast<std::size_t>(item.packet)).md5);
  }

  // MP3 (1152 frames) and FLAC, whose blocks may vary: the packet ffprobe lists there.
  for (const auto& [name, codec] : {std::pair{"a.mp3", "libmp3lame"}, std::pair{"a.flac", "flac"}}) {
    SCOPED_TRACE(name);
    const auto path = sineFile(name, codec);
    const auto packets = probeAudioPackets(path);
    auto file = loadedAudioReader(path);
    ASSERT_TRUE(file->isValid());
    file->initReading();
    for (const double seconds : {1.0, 2.2, 0.4}) {
      file->seekToTime(seconds, true, false);
      const auto frame = static_cast<std::int64_t>(seconds * 48000);
      std::size_t nearest = 0;
      for (std::size_t i = 0; i < packets.size(); ++i) {
        // Times count from the first packet, which need not start at zero. A strict comparison
        // keeps the earlier packet on a tie, in line with half a packet rounding down. For MP3 at
        // 1 s, packet 41 starts 768 frames before frame 48000 and packet 42 starts 384 after it,
        // so 42 wins.
        if (std::llabs(packets[i].pts - packets[0].pts - frame) < std::llabs(packets[nearest].pts - packets[0].pts - frame)) {
          nearest = i;
        }
      }
      EXPECT_EQ(file->nextReadStartingPacket(), static_cast<std::int64_t>(nearest));
      std::int32_t track = -1;
      const auto buffer = file->nextSampleBufferForTrackIndex(&track);
      ASSERT_TRUE(buffer);
      EXPECT_EQ(md5Of(packetBytes(*buffer, 0)), packets[nearest].md5);
    }
  }
}

TEST(AudioAssetReader, OutPointStopsReading) {
  auto reader = loadedAudioReader(sineFile("aac.m4a", "aac"));
  ASSERT_TRUE(reader->isValid());
  reader->initReading();
  // Packet 93 covers frames 95232 to 96255 and so runs across this point. With packets of fixed
  // length only those that end by the out point are read.
  reader->setOutPoint(MediaTime::make(96000, 48000));
  const auto buffers = readAll(*reader);
  EXPECT_EQ(buffers.size(), 93u);  // packets 0 to 92: 96000 / 1024 = 93
  EXPECT_EQ(reader->nextReadStartingPacket(), 93);
  EXPECT_TRUE(reader->finishedReading());
  // The same point at another time scale stops at the same packet.
  reader->seekToTime(0.0, true, false);
  // Seeking has to clear the finished state; otherwise readAll() below would stop before its first
  // call.
  EXPECT_FALSE(reader->finishedReading());
  reader->setOutPoint(MediaTime::make(2, 1));
  EXPECT_EQ(readAll(*reader).size(), 93u);

  // Variable blocks end by time stamp: FLAC stops at the first packet starting at 1 s or later.
  const auto flac = sineFile("a.flac", "flac");
  const auto packets = probeAudioPackets(flac);
  auto variable = loadedAudioReader(flac);
  ASSERT_TRUE(variable->isValid());
  variable->initReading();
  variable->setOutPoint(MediaTime::make(1, 1));
  // Here a packet counts if it starts before the out point, even when it ends after it. With
  // blocks of 4608 frames the eleventh starts at 46080 and is still read, though it ends at 50688.
  std::size_t expected = 0;
  while (expected < packets.size() && packets[expected].pts < 48000) ++expected;
  EXPECT_EQ(readAll(*variable).size(), expected);
}

TEST(AudioAssetReader, CoverPictures) {
  const auto jpeg = makeFile("cover.jpg", "-f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 1");
  const auto png = makeFile("cover.png", "-f lavfi -i testsrc2=size=32x16:rate=1 -frames:v 1");
  const auto jpegBytes = testing_support::readFileBytes(jpeg);
  // The pictures' paths lie in the fixture folder, so makeFile() runs the commands built from this
  // directly.
  const std::string inputs = std::string(kSine) + " -t 1 -i " + shellQuoted(jpeg) + " -i " + shellQuoted(png);

  // One ID3 picture, and MPEG-4 artwork: the JPEG as embedded.
  for (const auto& [name, options] :
       {std::pair{"cover.mp3", " -map 0 -map 1 -c:a libmp3lame -id3v2_version 3"},
        std::pair{"cover.m4a", " -map 0 -map 1 -c:a aac"}}) {
    SCOPED_TRACE(name);
    // The picture stream is copied and not encoded again, which is why the artwork can be compared
    // with the JPEG file's own bytes.
    auto reader = loadedAudioReader(makeFile(name, inputs + options + " -c:v copy -disposition:v attached_pic"));
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->artwork(), jpegBytes);
  }

  // Two pictures, the second the front cover (PNG): that one, as JPEG.
  auto two = loadedAudioReader(makeFile("two.mp3", inputs + " -map 0 -map 1 -map 2 -c:a libmp3lame -id3v2_version 3 -c:v copy "
                                                 "-disposition:v attached_pic -metadata:s:v:0 comment=\"Cover (back)\" "
                                                 "-metadata:s:v:1 comment=\"Cover (front)\""));
  ASSERT_TRUE(two->isValid());
  const auto cover = two->artwork();
  ASSERT_GE(cover.size(), 3u);
  // A JPEG starts with FF D8. The chosen picture was embedded as PNG, so these bytes show it was
  // converted.
  EXPECT_EQ(cover[0], 0xFF);
  EXPECT_EQ(cover[1], 0xD8);
  auto decoded = platform::media::ImageSource::createWithData(cover);
  ASSERT_TRUE(decoded);
  const auto picture = (*decoded)->createImage();
  ASSERT_TRUE(picture);
  // The two pictures differ in size, 64 × 48 and 32 × 16, so the decoded size tells which was
  // taken.
  EXPECT_EQ((*picture)->width(), 32u);
  EXPECT_EQ((*picture)->height(), 16u);

  // Two pictures and no front cover: none; no picture at all: none.
  auto back = loadedAudioReader(makeFile("back.mp3", inputs + " -map 0 -map 1 -map 2 -c:a libmp3lame -id3v2_version 3 -c:v copy "
                                                   "-disposition:v attached_pic -metadata:s:v comment=Other"));
  ASSERT_TRUE(back->isValid());
  // A lone picture is used without being marked as front cover, as in the first cases; with two,
  // neither marked so, there is no pick. The file itself stays valid.
  EXPECT_TRUE(back->artwork().empty());
  auto plain = loadedAudioReader(sineFile("a.mp3", "libmp3lame"));
  EXPECT_TRUE(plain->artwork().empty());
}

TEST(AudioAssetReader, RefusesWhatIsNotPlayableAudio) {
  EXPECT_FALSE(CVNAudioAssetReader::canOpenAssetWithMediaURL(MediaURL::fileURLWithPath("/music/song.m4p")));
  EXPECT_FALSE(CVNAudioAssetReader::canOpenAssetWithMediaURL(MediaURL::fileURLWithPath("/clips/a.mov")));
  EXPECT_FALSE(CVNAudioAssetReader::canOpenAssetWithMediaURL(MediaURL::URLWithString("srt://127.0.0.1:9000")));

  const auto wav = sineFile("s16.wav", "pcm_s16le");
  // The first 20 bytes of this file end right after the format chunk's size field, so the cut copy
  // below has no format values at all.
  const auto whole = testing_support::readFileBytes(wav);
  struct Case {
    const char* name;
    std::filesystem::path path;
    // A missing file is invalid but gives no reason, hence 0. Unsupported audio coding is reported
    // with the video codec constant.
    std::int32_t reason;
  } const cases[] = {
      {"zero bytes", writeBytes("empty.wav", ""), media::kValidationReasonFormatNotSupported},
      {"text", writeBytes("text.wav", "This is not a sound file, only its name says so.\n"),
       media::kValidationReasonFormatNotSupported},
      {"header cut", writeBytes("header.wav", std::string(whole.begin(), whole.begin() + 20)),
       media::kValidationReasonFormatNotSupported},
      {"missing", movie_fixtures::fixtureFolder() / "audio-missing.wav", 0},
      {"ADPCM", makeFile("adpcm.wav", std::string(kSine) + " -c:a adpcm_ms"),
       media::kValidationReasonVideoCodecNotSupported},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto reader = loadedAudioReader(item.path);
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->validationError(), item.reason);
    // A reader that failed to load must answer with null, and must accept a null track pointer
    // while doing so.
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
  }
}

TEST(AudioAssetReader, TruncatedFilesReadWhatIsThere) {
  const auto wav = testing_support::readFileBytes(sineFile("s16.wav", "pcm_s16le"));
  const auto mp3 = testing_support::readFileBytes(sineFile("a.mp3", "libmp3lame"));
  // A WAVE file cut in the middle of a frame, an MP3 cut in the middle of a packet.
  const auto cutWav = writeBytes("cut.wav", std::string(wav.begin(), wav.begin() + 44 + 4 * 5000 + 3));
  const auto cutMp3 = writeBytes("cut.mp3", std::string(mp3.begin(), mp3.begin() + mp3.size() / 2 + 17));
  auto raw = testing_support::commandOutputOnce("ffmpeg -nostdin -loglevel error -i", cutWav, "-c copy -f s16le -");
  // Integer division drops the part frame: 20003 / 4 × 4 = 20000.
  raw.resize(raw.size() / 4 * 4);  // whole frames only
  auto pcm = loadedAudioReader(cutWav);
  ASSERT_TRUE(pcm->isValid());
  pcm->setOutPoint(MediaTime::zero());
  std::string read;
  for (const auto& buffer : readAll(*pcm)) {
    const auto bytes = buffer->dataBuffer()->bytes();
    EXPECT_EQ(bytes.size(), buffer->numSamples() * 4);
    read.append(bytes.begin(), bytes.end());
  }
  // A header longer than 44 bytes leaves fewer than 5000 frames in the cut file, so the bound sits
  // a little lower. It also keeps two empty results from passing as equal.
  EXPECT_GT(raw.size(), 4u * 4900);
  EXPECT_EQ(read, raw);

  auto compressed = loadedAudioReader(cutMp3);
  ASSERT_TRUE(compressed->isValid());
  compressed->setOutPoint(MediaTime::zero());
  const auto buffers = readAll(*compressed);
  EXPECT_TRUE(compressed->finishedReading());
  // Three seconds make about 125 packets of 1152 frames, so half the file holds some 60; 40 leaves
  // room for differences between encoders.
  EXPECT_GT(buffers.size(), 40u);
  // A seek far past the end must leave the reader finished and not give the last packet again.
  compressed->seekToTime(10.0, true, false);
  EXPECT_EQ(compressed->nextSampleBufferForTrackIndex(nullptr), nullptr);
  EXPECT_TRUE(compressed->finishedReading());
}

TEST(AudioAssetReader, DamagedFilesNeverStallTheReader) {
  // Bytes overwritten at random (fixed seed) across each format: loading,
  // reading and seeking end, whatever the damage.
  const std::pair<const char*, const char*> sources[] = {
      {"s16.wav", "pcm_s16le"}, {"a.mp3", "libmp3lame"}, {"a.aac", "aac"},
      {"aac.m4a", "aac"},       {"a.flac", "flac"},      {"alac.caf", "alac"},
  };
  std::uint32_t seed = 12345;
  // A linear congruential generator that wraps at 32 bits. Its state runs on through all files and
  // rounds, so adding or reordering a source changes the damage done to those after it.
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto& [name, codec] : sources) {
    const auto original = testing_support::readFileBytes(sineFile(name, codec));
    ASSERT_FALSE(original.empty());
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      auto damaged = original;
      // Between 1 and 24 bytes are overwritten; the same position may be drawn twice.
      const std::size_t count = 1 + next() % 24;
      // Half the rounds hit the header, where the tables are.
      const std::size_t span = round % 2 == 0 ? std::min<std::size_t>(damaged.size(), 4096) : damaged.size();
      // The new value is drawn before the position, since the right side of an assignment is
      // evaluated first. It uses the top eight bits, which vary better than the low ones in such a
      // generator.
      for (std::size_t i = 0; i < count; ++i) damaged[next() % span] = static_cast<std::uint8_t>(next() >> 24);
      const auto path = writeBytes(std::string("damaged-") + std::to_string(round) + "-" + name,
                                   std::string(damaged.begin(), damaged.end()));
      auto reader = loadedAudioReader(path);
      // Refusing a damaged file is a proper outcome; those still accepted must get through the
      // rest.
      if (!reader->isValid()) continue;
      reader->initReading();
      reader->setOutPoint(MediaTime::zero());
      int calls = 0;
      // Null buffers are fine here. Using up the cap without finishing is what fails the check
      // below.
      for (; calls < 20000 && !reader->finishedReading(); ++calls) reader->nextSampleBufferForTrackIndex(nullptr);
      EXPECT_TRUE(reader->finishedReading());
      // Seeking back from the end starts a second pass, which has to finish as well.
      reader->seekToTime(1.5, true, false);
      for (calls = 0; calls < 20000 && !reader->finishedReading(); ++calls) reader->nextSampleBufferForTrackIndex(nullptr);
      EXPECT_TRUE(reader->finishedReading());
      // The result does not matter, only that the call returns on damaged picture data.
      reader->artwork();
    }
  }
}

TEST(AudioAssetReader, JoinsTheFactoryAfterMoviesAndStills) {
  // Created before registerAudioReader() and kept to the end of the test, so the registration
  // takes place within its lifetime.
  media::ScopedAssetReaderRegistration keep(media::AssetReaderRegistration{media::AssetReaderKind::Audio, {}, {}});
  CVNAudioAssetReader::registerAudioReader();
  const auto url = MediaURL::fileURLWithPath(sineFile("s16.wav", "pcm_s16le"));
  const auto reader = media::CVNAssetReader::assetReaderWithMediaURL(url, "audio");
  // The cast shows that the factory chose the audio reader and not just some reader that accepts
  // the URL.
  ASSERT_TRUE(std::dynamic_pointer_cast<CVNAudioAssetReader>(reader));
  // Both flags start at the opposite of the expected answer, so one left unwritten fails the test.
  bool isImage = true;
  bool isAudioOnly = false;
  EXPECT_TRUE(media::CVNAssetReader::mediaURLIsValidAsset(url, &isImage, &isAudioOnly));
  EXPECT_FALSE(isImage);
  EXPECT_TRUE(isAudioOnly);
}

}  // namespace
