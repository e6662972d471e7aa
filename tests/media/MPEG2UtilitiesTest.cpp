/*
 * Checks the MPEG-2 header parsers of CVNMPEG2Utilities in two ways. Byte arrays written by hand
 * show the exact bits behind an answer, and cutting them short or changing a byte brings out the
 * refusals. Files encoded by ffmpeg are read whole into memory and parsed from there, with the
 * expected values taken from the encoder settings or from ffprobe. The constant kSequence is the
 * common starting point of the hand-made sequence headers.
 */
#include "media/parsers/CVNMPEG2Utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::media::MediaTime;

// A sequence header of 720 x 608 at 25 frames a second and 50 Mbit/s (125000 × 400).
const Bytes kSequence = {0, 0, 1, 0xb3, 0x2d, 0x02, 0x60, 0x33, 0x7a, 0x12, 0x03, 0xff, 0xff, 0xe0};

// Width and height are 12 bits each and share byte 5: 0x2d and the high half of 0x02 give 0x2d0 =
// 720, the low half and 0x60 give 0x260 = 608.
TEST(CVNMPEG2UtilitiesTest, ByteTables) {
  std::int32_t width = 0, height = 0, bitrate = 0;
  ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForWidthHeightBitrate(kSequence, &width, &height, &bitrate));
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 608);
  // The rate is 18 bits across bytes 8 to 10, so only the top two bits of byte 10 belong to it:
  // 124928 + 72 + 0 = 125000. The six low bits set in 0x03 and after must not leak in.
  EXPECT_EQ(bitrate, 0x7a * 1024 + 0x12 * 4 + (0x03 >> 6));
  // A header of exactly 10 bytes lacks byte 10: nothing is read past it.
  const Bytes short10(kSequence.begin(), kSequence.begin() + 10);
  EXPECT_FALSE(CVNMPEG2Utilities::parseBufferForWidthHeightBitrate(short10, &width, &height, &bitrate));
  MediaTime duration;
  // Seven bytes end just before byte 7, whose low half holds the frame rate code.
  const Bytes short7(kSequence.begin(), kSequence.begin() + 7);
  EXPECT_FALSE(CVNMPEG2Utilities::parseBufferForFrameDuration(short7, &duration));
  // The high half of byte 7 stays 3 while the code runs over one value below and one above the
  // accepted range 1 to 8, so both ends are checked.
  for (int code = 0; code <= 9; ++code) {
    Bytes sequence = kSequence;
    sequence[7] = static_cast<std::uint8_t>(0x30 | code);
    const bool known = code >= 1 && code <= 8;
    EXPECT_EQ(CVNMPEG2Utilities::parseBufferForFrameDuration(sequence, &duration), known) << code;
  }
  Bytes rate = kSequence;
  // Code 4 is 30000/1001 frames a second. The parser gives the length of one frame, hence the
  // inverse, 1001/30000.
  rate[7] = 0x34;
  ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForFrameDuration(rate, &duration));
  EXPECT_EQ(duration.value, 1001);
  EXPECT_EQ(duration.timeScale, 30000);

  // The temporal reference is 10 bits, all of byte 4 and the top two bits of byte 5; the picture
  // type is the three bits after it.
  struct Picture {
    Bytes bytes;
    bool answer;
    std::int64_t type;
    std::int32_t reference;
  } pictures[] = {
      {{0, 0, 1, 0x00, 0x01, 0x48, 0xff, 0xf8}, true, 1, 5},  // reference 1*4 + 1 = 5, type (0x48>>3)&7 = 1
      {{0, 0, 1, 0x00, 0x06, 0x50, 0xff, 0xf8}, false, 0, 0},  // reference 25: refused, 0
      {{0, 0, 1, 0x00, 0x00, 0x18, 0xff, 0xf8}, true, 3, 0},
  };
  for (const Picture& p : pictures) {
    std::int64_t type = 0;
    // Starts at -1 so that the 0 expected for the refused picture must have been written by the
    // parser.
    std::int32_t reference = -1;
    EXPECT_EQ(CVNMPEG2Utilities::parseBufferForFrameTypeTemporalOrder(p.bytes, &type, &reference), p.answer);
    EXPECT_EQ(reference, p.reference);
    // On a refusal the type is left unchecked; only the reference has a promised value there.
    if (p.answer) {
      EXPECT_EQ(type, p.type);
    }
  }
  EXPECT_EQ(CVNMPEG2Utilities::stringFromFrameType(3), "B");
  EXPECT_EQ(CVNMPEG2Utilities::stringFromFrameType(5), "Unknown");
  // A bare start code with no payload behind it is not a header.
  EXPECT_FALSE(CVNMPEG2Utilities::mpeg2HeaderDataFromBuffer(Bytes{0, 0, 1, 0xb3}, MPEG2HeaderType::Sequence));
}

// The identifier is the high half of the byte after 0xb5: 3 for the quant matrix, 1 for the
// sequence extension, 8 for picture coding, 0 for the reserved one. 3 (0011) contains the bit of 1
// (0001), so a test of single bits would take the quant matrix for a sequence extension.
TEST(CVNMPEG2UtilitiesTest, ExtensionsAreToldApartByTheirWholeIdentifier) {
  testing_support::CapturedDiagnostics diagnostics;
  const Bytes quantMatrix = {0, 0, 1, 0xb5, 0x3f, 0xff, 0xff, 0xff, 0xff, 0xff};
  const Bytes sequenceExtension = {0, 0, 1, 0xb5, 0x14, 0x8a, 0x00, 0x01, 0x00, 0x00};
  const Bytes codingProgressive = {0, 0, 1, 0xb5, 0x8f, 0xff, 0xf3, 0x00, 0x80, 0x00};
  const Bytes codingTopFirst = {0, 0, 1, 0xb5, 0x8f, 0xff, 0xf3, 0x80, 0x00, 0x00};
  const Bytes codingBottomFirst = {0, 0, 1, 0xb5, 0x8f, 0xff, 0xf3, 0x00, 0x00, 0x00};
  const Bytes reserved = {0, 0, 1, 0xb5, 0x0f, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(CVNMPEG2Utilities::mpeg2HeaderDataFromBuffer(quantMatrix, MPEG2HeaderType::SequenceExtension));
  EXPECT_TRUE(CVNMPEG2Utilities::mpeg2HeaderDataFromBuffer(sequenceExtension, MPEG2HeaderType::SequenceExtension));
  // A known extension of another kind is refused silently; only the reserved identifier below adds
  // a message. The count is cumulative, so this check has to come before that call.
  EXPECT_EQ(diagnostics.count("Weird MPEG2 extension header"), 0u);
  EXPECT_FALSE(CVNMPEG2Utilities::mpeg2HeaderDataFromBuffer(reserved, MPEG2HeaderType::PictureCodingExtension));
  EXPECT_EQ(diagnostics.count("Weird MPEG2 extension header"), 1u);
  // Top field first is the high bit of byte 7 and progressive frame the high bit of byte 8. The
  // answers are 1 for progressive, 2 for top field first and 3 when neither bit is set.
  struct Order {
    Bytes bytes;
    std::int32_t order;
  } orders[] = {{codingProgressive, 1}, {codingTopFirst, 2}, {codingBottomFirst, 3}};
  for (const Order& o : orders) {
    std::int32_t order = 0;
    ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForFieldOrder(o.bytes, &order));
    EXPECT_EQ(order, o.order);
  }
  // Progressive frame wins over top field first; 8 bytes are not enough.
  Bytes both = codingProgressive;
  both[7] = 0x80;
  std::int32_t order = 0;
  ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForFieldOrder(both, &order));
  EXPECT_EQ(order, 1);
  // Eight bytes still hold the top field bit but not byte 8, so the progressive bit that would
  // decide first is out of reach.
  EXPECT_FALSE(CVNMPEG2Utilities::parseBufferForFieldOrder(Bytes(both.begin(), both.begin() + 8), &order));
}

TEST(CVNMPEG2UtilitiesTest, CaptionUserData) {
  // The start code has four bytes here, which puts 'GA94' at 5 to 8, the type byte at 9 and the
  // first caption byte at 12.
  Bytes userData = {0, 0, 0, 1, 0xb2, 'G', 'A', '9', '4', 0x03, 0xc1, 0xff};
  Bytes withCaptions = userData;
  // Each caption byte equals its own index, so a payload cut at the wrong offset shows up in the
  // first and last values.
  for (int i = 0; i < 60; ++i) withCaptions.push_back(static_cast<std::uint8_t>(i));
  bool has = false;
  EXPECT_TRUE(CVNMPEG2Utilities::parseBufferForCaptions(withCaptions, &has));
  EXPECT_TRUE(has);
  auto captions = CVNMPEG2Utilities::getCaptionsFromBuffer(withCaptions);
  ASSERT_TRUE(captions);
  EXPECT_EQ(captions->size(), 60u);
  EXPECT_EQ((*captions)[0], 0);
  EXPECT_EQ((*captions)[59], 59);
  withCaptions.pop_back();  // 59 bytes: not all there
  EXPECT_FALSE(CVNMPEG2Utilities::getCaptionsFromBuffer(withCaptions));
  Bytes other = userData;
  // With another type byte the user data is still recognised, so the call returns true and the
  // answer about captions goes into has.
  other[9] = 0x04;
  other.push_back(0);
  EXPECT_TRUE(CVNMPEG2Utilities::parseBufferForCaptions(other, &has));
  EXPECT_FALSE(has);
  EXPECT_FALSE(CVNMPEG2Utilities::parseBufferForCaptions(kSequence, &has));
  EXPECT_FALSE(has);
  EXPECT_FALSE(CVNMPEG2Utilities::parseBufferForCaptions(kSequence, nullptr));
}

// Streams made by the encoder: size, rate and picture types as ffprobe reads them.
TEST(CVNMPEG2UtilitiesTest, EncodedStreamsReadAsFfprobeReports) {
  testing_support::TemporaryDirectory directory;
  struct Case {
    const char* rate;
    const char* flags;
    std::int32_t fieldOrder;  // 0: not checked
  } cases[] = {
      {"24000/1001", "", 1}, {"24", "", 1}, {"25", "-flags +ildct+ilme -top 1", 2}, {"30000/1001", "-flags +ildct+ilme -top 0", 3},
      {"30", "", 1}, {"50", "", 1}, {"60000/1001", "", 1}, {"60", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto path = directory / "stream.m2v";
    ASSERT_TRUE(testing_support::makeFileOnce(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=s=352x288:r=") + c.rate +
                                              " -t 0.5 -c:v mpeg2video " + c.flags + " -f mpeg2video",
                                              path));
    const auto bytes = testing_support::readFileBytes(path);
    std::int32_t width = 0, height = 0, bitrate = 0, order = 0;
    ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForWidthHeightBitrate(bytes, &width, &height, &bitrate));
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    MediaTime duration;
    ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForFrameDuration(bytes, &duration));
    const std::string probed =
        testing_support::commandOutputOnce("ffprobe -v error -show_entries stream=r_frame_rate -of csv=p=0", path);
    // The duration is seconds per frame, so time scale over value is the rate. Dividing both by
    // their gcd gives the reduced form ffprobe prints, such as 25/1 or 30000/1001.
    std::string expected = std::to_string(duration.timeScale / std::gcd(duration.timeScale, static_cast<std::int32_t>(duration.value))) + "/" +
                           std::to_string(duration.value / std::gcd(duration.timeScale, static_cast<std::int32_t>(duration.value)));
    EXPECT_EQ(probed.substr(0, probed.find_first_of(",\n")), expected);
    ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForFieldOrder(bytes, &order));
    EXPECT_EQ(order, c.fieldOrder);
  }
  // Picture types, picture by picture, against ffprobe's.
  const auto path = directory / "gop.m2v";
  ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y -f lavfi -i testsrc2=s=352x288:r=25 -t 0.6 -c:v mpeg2video "
                                            "-bf 2 -g 6 -f mpeg2video",
                                            path));
  const auto bytes = testing_support::readFileBytes(path);
  std::string types;
  // A picture start code is 0, 0, 1, 0, and type and reference lie in the two bytes after it,
  // hence the six bytes required from i on.
  for (std::size_t i = 0; i + 6 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0) {
      std::int64_t type = 0;
      std::int32_t reference = 0;
      ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForFrameTypeTemporalOrder(std::span(bytes).subspan(i), &type, &reference));
      types += CVNMPEG2Utilities::stringFromFrameType(type);
    }
  }
  std::string probed = testing_support::commandOutputOnce("ffprobe -v error -show_entries frame=pict_type -of csv=p=0", path);
  // Drops the line ends and any separators, leaving one letter for each picture.
  probed.erase(std::remove_if(probed.begin(), probed.end(), [](char c) { return c != 'I' && c != 'P' && c != 'B'; }),
               probed.end());
  // ffprobe lists pictures in display order, the stream in coded order: same multiset.
  std::string sortedTypes = types, sortedProbed = probed;
  // For example, coded IPBB and displayed IBBP both sort to BBIP.
  std::sort(sortedTypes.begin(), sortedTypes.end());
  std::sort(sortedProbed.begin(), sortedProbed.end());
  EXPECT_EQ(sortedTypes, sortedProbed);
  // Without a B picture the comparison above could pass while that type was never read.
  EXPECT_NE(types.find('B'), std::string::npos);
}

// The buffer is a whole MXF file, which opens with the container's own data, so the parser has to
// find the sequence header further in. The rate is held at 50M from both sides, and in units of
// 400 bit/s that is 50000000 / 400 = 125000.
TEST(CVNMPEG2UtilitiesTest, IMXSequenceHeader) {
  testing_support::TemporaryDirectory directory;
  const auto path = directory / "imx.mxf";
  ASSERT_TRUE(testing_support::makeFileOnce(
      "ffmpeg -v error -y -f lavfi -i testsrc2=s=720x608:r=25 -t 0.2 -vf setfield=tff -c:v mpeg2video -pix_fmt yuv422p "
      "-g 1 -flags +ildct+ilme -top 1 -dc 10 -qmin 1 -qmax 3 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
      "-rc_init_occupancy 2000000 -an -f mxf_d10",
      path));
  const auto bytes = testing_support::readFileBytes(path);
  std::int32_t width = 0, height = 0, bitrate = 0;
  ASSERT_TRUE(CVNMPEG2Utilities::parseBufferForWidthHeightBitrate(bytes, &width, &height, &bitrate));
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 608);
  EXPECT_EQ(bitrate, 125000);
}

}  // namespace
}  // namespace media
