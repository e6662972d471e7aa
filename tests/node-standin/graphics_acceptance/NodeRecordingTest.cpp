#include "tests/node-standin/graphics_acceptance/NodeRecordingTest.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "node-standin/media/MediaLibrary.h"
#include "platform/dispatch/Clock.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/MediaFixtures.h"

namespace standin::acceptance {

namespace fs = std::filesystem;
using platform::Value;
using namespace std::chrono_literals;
using testing_support::shellQuoted;

int difference(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The tolerance is inclusive and holds for each channel by itself: (250, 4, 3) is near (255, 0, 0)
// at the default 8, since the largest difference is 5.
bool near(const Rgb& a, const Rgb& b, int tolerance) { return difference(a, b) <= tolerance; }

std::string describe(const Rgb& colour) {
  return "(" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " + std::to_string(colour[2]) + ")";
}

Rgb Picture::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  // The height is not stored, so the bottom edge is judged by the bytes there are. Without the
  // test against width, an x past the right edge would read a pixel of the next row. With width 4,
  // (1, 2) starts at byte (2 * 4 + 1) * 3 = 27.
  if (x < 0 || y < 0 || x >= width || i + 3 > bytes.size()) return {-1, -1, -1};
  // Where char is signed, a channel above 127 would come out negative without the cast.
  return {static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
          static_cast<unsigned char>(bytes[i + 2])};
}

std::vector<Rgb> pixelPerFrame(const fs::path& recording, int x, int y) {
  // The result has one list for each point even when ffmpeg prints nothing, so front() exists and
  // is then empty.
  return pixelsPerFrame(recording, {{x, y}}).front();
}

std::vector<std::vector<Rgb>> pixelsPerFrame(const fs::path& recording, const std::vector<std::pair<int, int>>& points) {
  // Each frame comes out as one row of the points' pixels, side by side.
  const std::size_t count = points.size();
  // The picture is split into one copy a point, each copy is cropped to its pixel, and the pixels
  // are joined again. For (8, 8) and (60, 540) the graph is
  // [0:v]split=2[s0][s1];[s0]crop=1:1:8:8[p0];[s1]crop=1:1:60:540[p1];[p0][p1]hstack=inputs=2.
  std::string graph = "[0:v]split=" + std::to_string(count);
  for (std::size_t i = 0; i < count; ++i) graph += "[s" + std::to_string(i) + "]";
  for (std::size_t i = 0; i < count; ++i) {
    graph += ";[s" + std::to_string(i) + "]crop=1:1:" + std::to_string(points[i].first) + ":" +
             std::to_string(points[i].second) + "[p" + std::to_string(i) + "]";
  }
  graph += ";";
  for (std::size_t i = 0; i < count; ++i) graph += "[p" + std::to_string(i) + "]";
  // hstack takes two inputs at least, so a single point passes through null instead.
  graph += count > 1 ? "hstack=inputs=" + std::to_string(count) : std::string("null");
  // All frames together are read as one picture as wide as the number of points, so x is the point
  // and y is the frame.
  const Picture rows{static_cast<int>(count),
                     testing_support::commandOutput("ffmpeg -v error -i " + shellQuoted(recording) +
                                                    " -filter_complex \"" + graph +
                                                    "\" -pix_fmt rgb24 -f rawvideo -")};
  std::vector<std::vector<Rgb>> pixels(count);
  // Stops at the last whole row, so a cut-off end adds no pixel. The result is indexed by point
  // first, then by frame.
  for (std::size_t n = 0; (n + 1) * count * 3 <= rows.bytes.size(); ++n) {
    for (std::size_t i = 0; i < count; ++i) pixels[i].push_back(rows.at(static_cast<int>(i), static_cast<int>(n)));
  }
  return pixels;
}

std::vector<std::string> bandPerFrame(const fs::path& recording, int width, int top, int height) {
  const std::string bytes = testing_support::commandOutput(
      "ffmpeg -v error -i " + shellQuoted(recording) + " -vf crop=" + std::to_string(width) + ":" +
      std::to_string(height) + ":0:" + std::to_string(top) + " -pix_fmt gray -f rawvideo -");
  // Grey output is one byte a pixel, so a frame is width * height bytes; a shorter remainder is
  // dropped.
  const std::size_t frameSize = static_cast<std::size_t>(width) * height;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + frameSize <= bytes.size(); at += frameSize) frames.push_back(bytes.substr(at, frameSize));
  return frames;
}

std::vector<Picture> framesNumbered(const fs::path& recording, const std::vector<std::size_t>& numbers, int width,
                                    int height) {
  if (numbers.empty()) return {};
  std::string select;
  for (std::size_t n : numbers) {
    // The sum is non-zero for each frame wanted: 3 and 7 give eq(n\,3)+eq(n\,7). The backslash
    // keeps ffmpeg from taking the comma as the start of another filter.
    select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
  }
  // Passthrough keeps ffmpeg from filling the gaps between the chosen frames with repeats, which
  // would shift the pictures cut out below. They come in the recording's order.
  const std::string bytes = testing_support::commandOutput("ffmpeg -v error -i " + shellQuoted(recording) +
                                                           " -vf \"select=" + select +
                                                           "\" -fps_mode passthrough -pix_fmt rgb24 -f rawvideo -");
  const std::size_t size = std::size_t(width) * height * 3;
  std::vector<Picture> pictures;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) pictures.push_back({width, bytes.substr(at, size)});
  return pictures;
}

std::optional<Rgb> newestPixel(const fs::path& recording, int x, int y) {
  // The newest frame's time, then that frame alone: decoding the whole recording at every look costs seconds.
  // The file ends in the middle of what is being written, which is no error here.
  const std::string times = testing_support::commandOutput(
      "ffprobe -v fatal -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + shellQuoted(recording));
  const std::size_t end = times.find_last_not_of("\r\n");
  // No packet has been written yet, or the file cannot be read yet.
  if (end == std::string::npos) return std::nullopt;
  const std::size_t start = times.find_last_of('\n', end);
  // From "0.000\n0.040\n", end is 10 and start is 5, which gives "0.040". With a single line start
  // is npos, and start + 1 wraps to 0, so the length is still right.
  const std::string newest = times.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
  // With -ss before -i ffmpeg seeks in the file instead of decoding all that comes before.
  const Picture pixel{1, testing_support::commandOutput("ffmpeg -v fatal -ss " + newest + " -i " +
                                                        shellQuoted(recording) + " -frames:v 1 -vf crop=1:1:" +
                                                        std::to_string(x) + ":" + std::to_string(y) +
                                                        " -pix_fmt rgb24 -f rawvideo -")};
  if (pixel.bytes.size() != 3) return std::nullopt;
  return pixel.at(0, 0);
}

void NodeRecordingTest::SetUp() {
  program_ = testing_support::standInNodeProgram();
  // The skip returns from this function only, so a derived SetUp has to ask IsSkipped() before it
  // goes on.
  if (!program_) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
  fs::create_directories(media_);
}

fs::path NodeRecordingTest::makePicture(const std::string& name, const std::string& source) {
  const fs::path picture = folder_ / name;
  // The source stands in double quotes for the shell, so it may hold single quotes, as geq
  // expressions do, but no double ones. One frame is asked for because a lavfi colour source has
  // no end of its own.
  EXPECT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y -f lavfi -i \"" + source + "\" -frames:v 1", picture));
  return picture;
}

void NodeRecordingTest::startNode(std::vector<std::string> arguments, const std::string& displayMode) {
  startNode(std::move(arguments), displayMode, recording_);
}

void NodeRecordingTest::startNode(std::vector<std::string> arguments, const std::string& displayMode,
                                  const fs::path& recording) {
  const bool web = std::find(arguments.begin(), arguments.end(), "--web") != arguments.end();
  arguments.insert(arguments.end(), {"--display-mode", displayMode, "--buffer-format", "BGRA", "--output",
                                     recording.string(), "--paced"});
  // Set before the start, so that the waits follow this recording even when it is not recording_.
  nodeRecording_ = recording;
  std::string error;
  node_ = testing_support::startStandInNode(*program_, media_, "Acceptance Node", "acceptance-node", 0, arguments, {},
                                            &error);
  // A failed assertion leaves only this function; callers need ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  ASSERT_TRUE(node_) << error;
  client_.emplace(static_cast<std::uint16_t>(node_->port));
  ASSERT_TRUE(client_->connected());
  if (!web) return;
  // The line comes in one write, after the "listening on" line.
  ASSERT_TRUE(node_->process->waitForOutput("\nweb on ", false, 60s)) << log();
  const std::string out = node_->process->standardOutput();
  const std::size_t line = out.find("\nweb on ") + 1;
  const std::string text = out.substr(line, out.find('\n', line) - line);
  webOrigin_ = "http://127.0.0.1:" + text.substr(text.rfind(':') + 1);
}

std::string NodeRecordingTest::rest(const std::string& method, const std::string& path) const {
  // -g keeps curl from expanding brackets and braces in the path. The origin is empty unless the
  // node was started with "--web".
  return testing_support::commandOutput("curl -s -g -X " + method + " " + webOrigin_ + path);
}

platform::Dictionary NodeRecordingTest::clip(const std::string& name, std::size_t index) const {
  // The IDs come from a library built here over the folder the node is given, so the clip's file
  // must exist before this call. A missing one fails the test and leaves the item ID empty.
  const MediaLibrary library({media_}, {});
  const auto found = library.findItemAtPath((media_ / name).string());
  EXPECT_TRUE(found) << name;
  return {
      {"clipInfoPlaybackUniqueID", Value("P" + std::to_string(index))},
      {"clipInfoMediaFolderUniqueID", Value(library.folders().front().uniqueID())},
      {"clipInfoMediaItemUniqueID", Value(found ? found->item->uniqueID : std::string())},
      {"clipInfoAttributes", Value(platform::Dictionary{{"Clip End Behaviour", Value("Normal")}})},
      {"clipInfoHasInPoint", Value(false)},
      {"clipInfoInPointInSeconds", Value(0.0)},
      {"clipInfoHasOutPoint", Value(false)},
      {"clipInfoOutPointInSeconds", Value(0.0)},
  };
}

std::vector<platform::Dictionary> NodeRecordingTest::clipsNamed(const std::vector<std::string>& names) const {
  std::vector<platform::Dictionary> clips;
  // The size before the push is the clip's place, so the IDs run P0, P1, P2, as playClips and
  // playClipsToTheEnd expect.
  for (const std::string& name : names) clips.push_back(clip(name, clips.size()));
  return clips;
}

void NodeRecordingTest::playClips(std::vector<platform::Dictionary> clips, bool loop) {
  for (const std::string& line : {std::string("plclearall"), std::string("plsetuniqueid ACCEPTANCE"),
                                   std::string(loop ? "plsetloopmode 1" : "plsetloopmode 0"),
                                   std::string("plsetchainmode 1"), std::string("plsetcuemode 0")}) {
    // Each command must be answered before the next is sent: the old list is cleared and the modes
    // set before items are added and playback begins.
    ASSERT_EQ(client_->command(line), "OK\r\n") << line;
  }
  platform::Array entries;
  for (platform::Dictionary& entry : clips) entries.push_back(Value(std::move(entry)));
  ASSERT_EQ(client_->command("pladditems " + platform::writePropertyList(Value(std::move(entries))).value()),
            "OK\r\n");
  ASSERT_EQ(client_->command("pbinitialize"), "OK\r\n");
  // Playback starts at P0, so one of the clips must have been made with index 0.
  ASSERT_EQ(client_->command("pbplayitem P0 0.000000"), "OK\r\n");
}

void NodeRecordingTest::play(const std::vector<std::string>& names, bool loop) { playClips(clipsNamed(names), loop); }

bool NodeRecordingTest::pollStatusUntil(const std::function<bool(const Value&)>& done) {
  const auto giveUpAt = platform::Clock::current().now() + 300s;
  while (platform::Clock::current().now() < giveUpAt) {
    const std::optional<Value> status = client_->query("pbstatus");
    // A query without an answer counts as not done yet, and the next look follows.
    if (status && done(*status)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool NodeRecordingTest::waitForRecordedFrames(std::size_t count) const {
  const auto giveUpAt = platform::Clock::current().now() + 300s;
  while (platform::Clock::current().now() < giveUpAt) {
    const std::string frames = testing_support::commandOutput(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
        shellQuoted(nodeRecording_));
    // Packets are counted without decoding them. Empty output, as from a file not yet readable,
    // becomes 0 and the wait goes on.
    if (std::strtoull(frames.c_str(), nullptr, 10) >= count) return true;
    std::this_thread::sleep_for(1s);
  }
  return false;
}

bool NodeRecordingTest::waitForNewestFrameBlackAt(std::pair<int, int> point) const {
  // The output writes the few frames it trails the status by at once; it is the looks, each reading the file
  // from its start, that take up to a few seconds on a loaded two-core machine. A minute allows ten times that.
  // The looks pace themselves.
  const auto giveUpAt = platform::Clock::current().now() + 60s;
  while (platform::Clock::current().now() < giveUpAt) {
    const std::optional<Rgb> pixel = newestPixel(nodeRecording_, point.first, point.second);
    if (pixel && near(*pixel, {0, 0, 0})) return true;
  }
  return false;
}

void NodeRecordingTest::playClipsToTheEnd(std::vector<platform::Dictionary> clips, std::pair<int, int> video) {
  // Taken before the clips are moved away below. Three clips give "P2", so they must be numbered
  // by their place in the list.
  const std::string last = "P" + std::to_string(clips.size() - 1);
  ASSERT_NO_FATAL_FAILURE(playClips(std::move(clips)));
  endAfterClip(last, video);
}

void NodeRecordingTest::endAfterClip(const std::string& last, std::pair<int, int> video) {
  EXPECT_TRUE(pollStatusUntil([&](const Value& status) {
    // Both are asked for, since a stop reported for another clip is not the end of the list.
    return status["clipPlaybackUniqueID"].stringOr("") == last && status["status"].stringOr("") == "STOPPED";
  })) << "the last clip did not end\n" << log();
  // Once the status says so, black after the clips can only be the output past the last of them.
  EXPECT_TRUE(waitForNewestFrameBlackAt(video))
      << "the recording never went past the last clip\n" << log();
  // The waits above use EXPECT, so the node is stopped even when one of them timed out.
  stopNode();
}

void NodeRecordingTest::playToTheEnd(const std::vector<std::string>& names, std::pair<int, int> video) {
  playClipsToTheEnd(clipsNamed(names), video);
}

void NodeRecordingTest::stopNode() {
  // Returns once the process has exited, so the recording no longer grows when a test reads it.
  // The node must have been started.
  ASSERT_TRUE(node_->process->signalAndWaitForExit(SIGTERM, std::chrono::seconds(60))) << log();
}

std::string NodeRecordingTest::log() const { return node_ ? node_->process->standardError() : std::string(); }

}  // namespace standin::acceptance
