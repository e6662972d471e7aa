#pragma once
// What the graphics acceptance tests share: a stand-in node recording its
// paced output (every frame it renders reaches the file, however busy the
// machine), a playlist of clips from its media folder sent over its command
// link, and the recording read back as rgb24 pictures, rows from the top.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist/Value.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin::acceptance {

using Rgb = std::array<int, 3>;

// The ffmpeg filter that makes a high-definition fixture carry BT.709 colours,
// which is how the output reads them: ffmpeg's own conversion of a colour
// source is BT.601.
inline constexpr const char* kHdColours = "format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";

// The largest difference of the three channels.
int difference(const Rgb& a, const Rgb& b);
bool near(const Rgb& a, const Rgb& b, int tolerance = 8);
std::string describe(const Rgb& colour);

// A picture of the recording, `width` pixels a row.
struct Picture {
  int width = 0;
  std::string bytes;
  // (-1, -1, -1) past the picture.
  Rgb at(int x, int y) const;
};

// The pixel at (x, y) of every frame of the recording.
std::vector<Rgb> pixelPerFrame(const std::filesystem::path& recording, int x, int y);
// For each of `points` (x, y), its pixel in every frame, from one reading of the recording: a long
// 1080 recording read once a point costs minutes on a small machine.
std::vector<std::vector<Rgb>> pixelsPerFrame(const std::filesystem::path& recording,
                                             const std::vector<std::pair<int, int>>& points);
// The frames of `recording` numbered `numbers` (ascending), each `width` × `height`; fewer when it ends first.
std::vector<Picture> framesNumbered(const std::filesystem::path& recording, const std::vector<std::size_t>& numbers,
                                    int width, int height);
// Rows top … top + height - 1 of every frame `width` pixels wide, grey levels, one string a frame.
std::vector<std::string> bandPerFrame(const std::filesystem::path& recording, int width, int top, int height);
// The pixel at (x, y) of the newest frame a recording still being written holds; none before its first.
std::optional<Rgb> newestPixel(const std::filesystem::path& recording, int x, int y);

class NodeRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A still picture in the test's folder, made by ffmpeg from a lavfi source.
  std::filesystem::path makePicture(const std::string& name, const std::string& source);

  // The node in `displayMode` (BGRA), recording to `recording`, with `arguments` besides; with "--web", the
  // origin its web server answers on is read for `rest`.
  void startNode(std::vector<std::string> arguments, const std::string& displayMode = "1080p25");
  void startNode(std::vector<std::string> arguments, const std::string& displayMode,
                 const std::filesystem::path& recording);
  // The body of a REST request to the node's web server.
  std::string rest(const std::string& method, const std::string& path) const;

  // The clip `name` of the media folder as a client sends it, playback ID "P<index>".
  platform::Dictionary clip(const std::string& name, std::size_t index) const;
  // The clips, chained (looping when asked), played from the first.
  void playClips(std::vector<platform::Dictionary> clips, bool loop = false);
  void play(const std::vector<std::string>& names, bool loop = false);
  // Polls the node's status at a steady pace until `done` holds of it; false after five minutes (a busy
  // machine plays far slower than real time, the paced output waiting for each frame to be recorded).
  bool pollStatusUntil(const std::function<bool(const platform::Value&)>& done);
  // Waits until the recording, which grows while the node runs, holds `count` frames: on a busy machine the
  // paced output records far fewer frames than the clock's seconds would give. False after five minutes.
  bool waitForRecordedFrames(std::size_t count) const;
  // The clips played until the last has ended and the recording holds a frame after it, black at `video` (a
  // point, rows from the top, that no clip leaves black and no graphics cover); then the node stops.
  void playClipsToTheEnd(std::vector<platform::Dictionary> clips, std::pair<int, int> video);
  // The same for clips already playing, the last of them `last`.
  void endAfterClip(const std::string& last, std::pair<int, int> video);
  void playToTheEnd(const std::vector<std::string>& names, std::pair<int, int> video);
  void stopNode();
  std::string log() const;

  std::optional<std::filesystem::path> program_;
  testing_support::TemporaryDirectory folder_;
  const std::filesystem::path media_ = folder_.path() / "media";
  const std::filesystem::path recording_ = folder_.path() / "out.mkv";
  std::optional<testing_support::StandInNode> node_;
  std::optional<testing_support::NodeLineClient> client_;
  std::string webOrigin_;

 private:
  std::vector<platform::Dictionary> clipsNamed(const std::vector<std::string>& names) const;
  // Waits until the newest frame of the recording is black at `point`: the status runs a few frames ahead of
  // what the output has written. False after a minute.
  bool waitForNewestFrameBlackAt(std::pair<int, int> point) const;

  std::filesystem::path nodeRecording_;  // where the node started last records

};

}  // namespace standin::acceptance
