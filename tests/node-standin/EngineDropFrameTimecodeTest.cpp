// 1080i59.94 through the node's engine: a clip whose timecode starts
// 00:00:59;20 in drop frame reaches the recording with each frame's timecode,
// written with ";" and, at minute 1, going from ;29 to 01:00;02.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/node-standin/support/ScriptedEnginePlayout.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

using testing_support::shellQuoted;

// The text of each packet of the recording's timecode stream, from the ASCII
// column of ffprobe's data dump.
std::vector<std::string> recordedTimecodes(const std::filesystem::path& recording) {
  const std::string output = testing_support::commandOutput("ffprobe -v error -select_streams s:0 -show_packets -show_data " +
                                                            shellQuoted(recording));
  std::vector<std::string> timecodes;
  // A dump line is an eight-digit offset, sixteen bytes as eight groups of four hex digits with
  // seven spaces between (39 characters), two spaces, then the ASCII column. A timecode such as
  // 00:00:59;20 has 11 bytes, so it fits on one line.
  const std::regex dumpLine(R"(^[0-9a-f]{8}: .{39}  (.*)$)");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The whole line must match, which passes over the packet fields and section marks that
    // ffprobe prints around the dump.
    if (std::regex_match(line, match, dumpLine)) timecodes.push_back(match[1].str());
  }
  return timecodes;
}

TEST(EngineDropFrameTimecodeTest, DropFrameTimecodeRunsThroughTheEngineAt5994) {
  testing_support::TemporaryDirectory folder;
  const auto clip = folder.path() / "clip.mov";
  // The shell turns \; into a plain semicolon, which asks ffmpeg for drop frame. Two seconds at
  // 30000/1001 give 60 frames, the last starting at about 1.97 s.
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=30000/1001 -f lavfi -i sine=sample_rate=48000 "
      "-t 2 -ac 2 -timecode 00:00:59\\;20 -c:v mpeg2video -pix_fmt yuv422p -flags +ilme+ildct -top 1 -q:v 2 "
      "-c:a pcm_s16le -f mov " + shellQuoted(clip)));
  const auto recording = folder.path() / "out.mkv";
  ASSERT_EQ(testing_support::recordPlayout(VZ_STANDIN_BUNDLE, "1080i5994", {{{"itemURL", platform::Value(clip.string())}, {"itemEndBehaviour", platform::Value(1)}}}, recording), "");
  const std::vector<std::string> timecodes = recordedTimecodes(recording);
  std::string clipTimecodes;
  for (const std::string& timecode : timecodes) {
    // Keeps the timecodes in the clip's range, in recorded order and each followed by a space, so
    // that runs of neighbours can be searched for as text.
    if (timecode.rfind("00:00:59", 0) == 0 || timecode.rfind("00:01", 0) == 0) clipTimecodes += timecode + " ";
  }
  EXPECT_TRUE(std::regex_search(clipTimecodes, std::regex("^00:00:59;20 00:00:59;21 "))) << clipTimecodes;
  // Drop frame skips the numbers ;00 and ;01 at minute 1, not pictures, so ;29 and ;02 belong to
  // neighbouring frames.
  EXPECT_NE(clipTimecodes.find("00:00:59;28 00:00:59;29 00:01:00;02 00:01:00;03 "), std::string::npos) << clipTimecodes;
  EXPECT_EQ(clipTimecodes.find("00:01:00;00"), std::string::npos);
  EXPECT_EQ(clipTimecodes.find("00:01:00;01"), std::string::npos);
  // One semicolon per timecode makes this a frame count: 10 from 00:00:59;20 to ;29 and 50 from
  // 00:01:00;02 to 00:01:01;21.
  EXPECT_EQ(std::count(clipTimecodes.begin(), clipTimecodes.end(), ';'), 60) << clipTimecodes;
}

}  // namespace
}  // namespace standin
