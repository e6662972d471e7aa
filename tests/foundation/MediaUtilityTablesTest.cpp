// Status names, codec names, audio format records and system facts.

#include <gtest/gtest.h>

#include <limits>

#include "foundation/media/CVNAudioUtility.h"
#include "foundation/media/CVNIOLibUtilities.h"
#include "foundation/system/CVNSystemUtilities.h"
#include "foundation/media/CodecTypeDescription.h"

namespace foundation {
namespace {

// The position of each name in the array is its status value, so inserting or reordering entries
// changes what both directions are checked against.
TEST(MediaUtilityStatus, PlaybackStatusNamesRoundTrip) {
  const char* names[] = {"Stopped", "Waiting", "Playing", "Paused", "Holding Last Frame", "Holding First Frame",
                         "Stopping"};
  for (std::size_t status = 0; status < std::size(names); ++status) {
    EXPECT_EQ(CVNIOLibUtilities::stringFromPlaybackStatus(status), names[status]);
    EXPECT_EQ(CVNIOLibUtilities::playbackStatusFromString(names[status]), status);
  }
  // 7 is the first value past the seven names. It yields a text carrying the number instead of an
  // empty string.
  EXPECT_EQ(CVNIOLibUtilities::stringFromPlaybackStatus(7), "Missing description for Playback status: 7");
  // Matching is case-sensitive, and a failed match gives 0, which is also the value of "Stopped".
  // A caller can't tell the two apart from the result, and the fallback text isn't parsed back to
  // 7.
  EXPECT_EQ(CVNIOLibUtilities::playbackStatusFromString("playing"), 0u);
  EXPECT_EQ(CVNIOLibUtilities::playbackStatusFromString("Missing description for Playback status: 7"), 0u);
}

// Loading names differ from playback names in that a value outside the table, such as 3, gives an
// empty string, just as 0 does.
TEST(MediaUtilityStatus, LoadingStatusAndCombinedNames) {
  EXPECT_EQ(CVNIOLibUtilities::stringFromLoadingStatus(0), "");
  EXPECT_EQ(CVNIOLibUtilities::stringFromLoadingStatus(1), "Loading");
  EXPECT_EQ(CVNIOLibUtilities::stringFromLoadingStatus(2), "Loaded");
  EXPECT_EQ(CVNIOLibUtilities::stringFromLoadingStatus(3), "");
  EXPECT_EQ(CVNIOLibUtilities::loadingStatusFromString("Loaded"), 2u);
  EXPECT_EQ(CVNIOLibUtilities::loadingStatusFromString("Loading"), 1u);
  EXPECT_EQ(CVNIOLibUtilities::loadingStatusFromString("loaded"), 0u);

  struct Case {
    std::size_t playback;
    std::size_t loading;
    const char* name;
  };
  // A nonzero playback status decides the name alone: {2, 1} is "Playing" although loading is 1,
  // and {9, 2} gives the fallback text. Only with playback 0 does loading matter, where 0 gives an
  // empty string, 1 gives "Loading" and 2 gives "Stopped".
  const Case cases[] = {
      {0, 0, ""},        {0, 1, "Loading"}, {0, 2, "Stopped"},
      {2, 1, "Playing"}, {3, 0, "Paused"},  {9, 2, "Missing description for Playback status: 9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVNIOLibUtilities::stringFromPlaybackStatus(c.playback, c.loading), c.name)
        << "playback " << c.playback << ", loading " << c.loading;
  }
}

TEST(MediaUtilityStatus, IndexSetsAndItemAttributeTypes) {
  EXPECT_TRUE(CVNIOLibUtilities::numbersArrayFromIndexSet({}).empty());
  // The indexes are given out of order to show that the array comes back ascending.
  EXPECT_EQ(CVNIOLibUtilities::numbersArrayFromIndexSet({7, 2, 40}),
            (platform::Array{platform::Value(2), platform::Value(7), platform::Value(40)}));

  // Text items map to 2, image, clock, sound and movie items to 3, and anything unrecognised to 0.
  // "Movie" is there because the lookup is case-sensitive.
  const std::pair<const char*, unsigned> types[] = {
      {"textField", 2},
      {"ticker", 2},
      {"image", 3},
      {"imageSequence", 3},
      {"watchFolderTicker", 3},
      {"analogClock", 3},
      {"sound", 3},
      {"movie", 3},
      {"shape", 0},
      {"Movie", 0},
      {"", 0},
  };
  for (const auto& [type, attributeType] : types) {
    EXPECT_EQ(CVNIOLibUtilities::attributeTypeForCGItemType(type), attributeType) << type;
  }
}

TEST(MediaUtilityStatus, JSONDatesAreGMTWithNumericOffset) {
  using namespace std::chrono;
  const CVNIOLibUtilities::TimePoint reference = sys_days{year{2001} / 1 / 1};
  EXPECT_EQ(CVNIOLibUtilities::JSONStringWithDate(reference), "2001-01-01T00:00:00+0000");
  // Milliseconds are cut off, not rounded: 999 ms past 13:05:00 still prints as second 00.
  EXPECT_EQ(CVNIOLibUtilities::JSONStringWithDate(reference + hours{13} + minutes{5} + milliseconds{999}),
            "2001-01-01T13:05:00+0000");

  EXPECT_EQ(CVNIOLibUtilities::dateWithJSONString("2001-01-01T00:00:00+0000"), reference);
  // The offset is applied when parsing, so 02:00 at +0200 is midnight GMT, the same instant as the
  // reference.
  EXPECT_EQ(CVNIOLibUtilities::dateWithJSONString("2001-01-01T02:00:00+0200"), reference);
  // A date without time and offset is refused, not completed with defaults.
  EXPECT_FALSE(CVNIOLibUtilities::dateWithJSONString("2001-01-01"));
  EXPECT_FALSE(CVNIOLibUtilities::dateWithJSONString("yesterday"));
  // Comparing addresses checks that repeated calls hand out one shared formatter.
  EXPECT_EQ(&CVNIOLibUtilities::JSONDateFormatter(), &CVNIOLibUtilities::JSONDateFormatter());
}

// Gives the code as a signed 32-bit value, the form these tests pass to the video, audio and
// format lookups.
std::int32_t code(const char* chars) { return static_cast<std::int32_t>(fourCharCode(chars)); }

TEST(MediaUtilityCodecs, NamesVideoAndAudioCodes) {
  const std::pair<const char*, const char*> video[] = {
      {"2vuy", "YUV 8 bits"},
      {"avc1", "H.264"},
      {"hdv3", "HVD 1080i50"},
      {"xd5c", "XDCAM HD422 1080i50 (50Mb/s CBR)"},
      {"xdvf", "XDCAM EX 1080p30 (35Mb/s VBR)"},
      {"dvh4", "dvh4"},  // not in the table
      {"abcd", "abcd"},
  };
  for (const auto& [chars, name] : video) {
    EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(code(chars)), name) << chars;
  }
  // Codes shorter than four letters are padded with a space, which is part of the code. "avc1" has
  // a name in the video table but comes back unchanged here, so the two tables are looked up
  // separately.
  const std::pair<const char*, const char*> audio[] = {
      {".mp2", "MP2"}, {"aac ", "AAC"}, {"lpcm", "PCM"}, {"ulaw", "\u00b5Law"}, {"avc1", "avc1"},
  };
  for (const auto& [chars, name] : audio) {
    EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(code(chars)), name) << chars;
  }
}

TEST(MediaUtilityCodecs, FourCharactersOfAnyCode) {
  EXPECT_EQ(CodecTypeDescription::codecTypeDescriptionWith(fourCharCode("tmcd")), "tmcd");
  // Negative as a signed number: the top byte 0xA9 is read as Latin-1.
  EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(static_cast<std::int32_t>(0xA9786666u)), "\u00a9xff");
}

TEST(MediaUtilityCodecs, ImageAndSoundFormatCodes) {
  for (const char* image : {"bmp ", "gif ", "img ", "jpeg", "png ", "tiff"}) {
    EXPECT_TRUE(CodecTypeDescription::isImageFormatDescription(code(image))) << image;
  }
  for (const char* sound : {".mp2", ".mp3", "aac ", "alac", "alaw", "flac", "lpcm", "ulaw"}) {
    EXPECT_TRUE(CodecTypeDescription::isSoundFileFormatDescription(code(sound))) << sound;
  }
  EXPECT_FALSE(CodecTypeDescription::isImageFormatDescription(code("avc1")));
  EXPECT_FALSE(CodecTypeDescription::isSoundFileFormatDescription(code("jpeg")));
}

// The sizes must agree with each other: 2 channels of 32 bits make 8 bytes per frame, and 1 frame
// per packet makes 8 bytes per packet.
AudioStreamBasicDescription pcmStereo(double sampleRate) {
  AudioStreamBasicDescription format;
  format.sampleRate = sampleRate;
  format.formatID = fourCharCode("lpcm");
  format.formatFlags = 9;
  format.bytesPerPacket = 8;
  format.framesPerPacket = 1;
  format.bytesPerFrame = 8;
  format.channelsPerFrame = 2;
  format.bitsPerChannel = 32;
  return format;
}

TEST(MediaUtilityAudio, FormatsCompareEveryFieldButReserved) {
  AudioStreamBasicDescription other = pcmStereo(48000);
  other.reserved = 5;
  EXPECT_TRUE(CVNAudioUtility::isAudioFormat(pcmStereo(48000), other));
  other.channelsPerFrame = 1;
  EXPECT_FALSE(CVNAudioUtility::isAudioFormat(pcmStereo(48000), other));
  EXPECT_FALSE(CVNAudioUtility::isAudioFormat(pcmStereo(48000), pcmStereo(44100)));
}

TEST(MediaUtilityAudio, DictionaryFormRoundTripsAtSinglePrecision) {
  const platform::Dictionary dictionary = CVNAudioUtility::dictionaryFromAudioStreamBasicDescription(pcmStereo(48000));
  // Eight entries match the eight fields set by pcmStereo, so reserved has no entry.
  EXPECT_EQ(dictionary.size(), 8u);
  EXPECT_EQ(dictionary.at("SampleRate"), platform::Value(48000.0));
  EXPECT_EQ(dictionary.at("AudioFormatID"), platform::Value(std::int64_t{fourCharCode("lpcm")}));
  EXPECT_TRUE(CVNAudioUtility::isAudioFormat(CVNAudioUtility::audioStreamBasicDescriptionFromDictionary(dictionary),
                                             pcmStereo(48000)));

  const AudioStreamBasicDescription rounded = CVNAudioUtility::audioStreamBasicDescriptionFromDictionary(
      CVNAudioUtility::dictionaryFromAudioStreamBasicDescription(pcmStereo(44100.1)));
  // The sample rate passes through a float. 48000 survives exactly, but 44100.1 comes back as
  // 44100.1015625, the nearest float.
  EXPECT_EQ(rounded.sampleRate, static_cast<double>(44100.1f));

  // Missing keys and values of the wrong type both read as zero; the string "24" isn't converted
  // to a number.
  platform::Dictionary partial;
  partial["ChannelsPerFrame"] = platform::Value(6);
  partial["BitsPerChannel"] = platform::Value("24");  // not a number
  const AudioStreamBasicDescription read = CVNAudioUtility::audioStreamBasicDescriptionFromDictionary(partial);
  EXPECT_EQ(read.channelsPerFrame, 6u);
  EXPECT_EQ(read.bitsPerChannel, 0u);
  EXPECT_EQ(read.sampleRate, 0.0);
}

TEST(MediaUtilityAudio, SampleOffsetsFollowTheFrameCadence) {
  EXPECT_EQ(CVNAudioUtility::audioSampleOffsetForFrameNumber(1, 48000, 29.97), 1601u);
  // 48000 / 29.97 is about 1601.6 samples per frame. Offsets are truncated to 0, 1601, 3203, 4804,
  // 6406 and 8008, and each count is the gap between neighbours, so the fractions never build up
  // into drift.
  const std::uint32_t ntscCadence[] = {1601, 1602, 1601, 1602, 1602};
  for (std::int32_t frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(CVNAudioUtility::audioSamplesCountForFrameNumber(frame, 48000, 29.97), ntscCadence[frame])
        << "frame " << frame;
  }
  EXPECT_EQ(CVNAudioUtility::audioSamplesCountForFrameNumber(100, 48000, 25.0), 1920u);
  // The largest frame number guards against 32-bit overflow: its offset is 2147483647 * 1920, and
  // the frame after it no longer fits in an int32.
  const std::int32_t last = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(CVNAudioUtility::audioSampleOffsetForFrameNumber(last, 48000, 25.0), 4123168602240u);
  EXPECT_EQ(CVNAudioUtility::audioSamplesCountForFrameNumber(last, 48000, 25.0), 1920u);
}

// Converting a negative, NaN or too large double to an unsigned integer is undefined in C++, so
// clamping has to come before the cast. Frame -1 would be -1920 and becomes 0, 0/0 is NaN and
// becomes 0, and 48000/0 is infinity and becomes the maximum.
TEST(MediaUtilityAudio, OffsetsOutsideTheUnsignedRangeClamp) {
  EXPECT_EQ(CVNAudioUtility::audioSampleOffsetForFrameNumber(-1, 48000, 25.0), 0u);
  EXPECT_EQ(CVNAudioUtility::audioSampleOffsetForFrameNumber(0, 48000, 0.0), 0u);  // 0/0
  EXPECT_EQ(CVNAudioUtility::audioSampleOffsetForFrameNumber(1, 48000, 0.0), std::numeric_limits<std::uint64_t>::max());
}

TEST(MediaUtilitySystem, RecognisesArmMachineNames) {
  // "aarch64" doesn't begin with "arm", so a check for that prefix alone would miss it.
  const std::pair<const char*, bool> names[] = {
      {"x86_64", false}, {"i686", false}, {"", false}, {"arm64", true}, {"armv7l", true}, {"aarch64", true},
  };
  for (const auto& [name, isArm] : names) EXPECT_EQ(CVNSystemUtilities::isARMMachineName(name), isArm) << name;
  // This asks about the running process, not a given name, so it holds only when the test binary
  // runs untranslated.
  EXPECT_FALSE(CVNSystemUtilities::isRunningRosetta());
}

}  // namespace
}  // namespace foundation
