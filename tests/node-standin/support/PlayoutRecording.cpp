/*
 * Makes test clips whose pictures carry their own frame number, and reads recordings back through
 * ffmpeg and ffprobe. A ramp clip has one chroma pair throughout and a luma that rises by 4 a
 * frame, so the mean of each plane is enough for nameOf to tell clip and frame. recordedFrameMeans
 * measures the planes, nameRecordedFrames names them and describeRuns shortens the names to text
 * for comparing. Beside that path, ten-bit pictures are matched sample by sample, and the sound is
 * checked by its frequency, its level per frame and its silences.
 */
#include "tests/node-standin/support/PlayoutRecording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "tests/common/MediaFixtures.h"

namespace standin::testing_playout {
namespace {

using testing_support::shellQuoted;

// The luma of frame 0 of a ramp and of black alike. makeRampClip and nameOf must use the same
// value and the same step of 4, or the frame numbers shift.
constexpr int kBlackLuma = 16;
constexpr int kChromaTolerance = 12;

// Luma 64 gives (64 - 16) / 4 = frame 12, and rounding absorbs an error of less than 2 either way.
// The first clip whose chroma fits wins, so two clips need chroma further apart than the
// tolerances reach.
FrameName nameOf(double luma, double cb, double cr) {
  for (const RampClip& clip : kRampClips) {
    if (std::abs(cb - clip.cb) <= kChromaTolerance && std::abs(cr - clip.cr) <= kChromaTolerance) {
      return {clip.name, static_cast<int>(std::lround((luma - kBlackLuma) / 4.0))};
    }
  }
  // Frame 0 of a ramp is as dark as black, so chroma has to tell them apart. A neutral picture
  // brighter than luma 20 is not black and gets '?', like chroma that fits no clip.
  const bool neutral = std::abs(cb - 128) <= kChromaTolerance && std::abs(cr - 128) <= kChromaTolerance;
  if (neutral && luma <= kBlackLuma + 4) return {'-', 0};
  return {'?', 0};
}

}  // namespace

// Each turn lasts two seconds, and mod() starts the luma again from black level after kRampFrames
// frames. The encoding is lossless (-qp 0), so the steps of 4 survive exactly. The quotes around
// the expression keep its comma from ending the filter.
bool makeRampClip(const RampClip& clip, const std::filesystem::path& file, int turns) {
  const int seconds = 2 * turns;
  std::ostringstream command;
  command << "ffmpeg -v error -nostdin -y -f lavfi -i \"color=c=black:s=320x240:r=" << kRampFramesPerSecond
          << ":d=" << seconds << ",format=yuv420p,geq=lum='" << kBlackLuma << "+4*mod(N," << kRampFrames
          << ")':cb=" << clip.cb << ":cr=" << clip.cr << "\" -f lavfi -i \"sine=frequency=" << clip.toneHz
          << ":sample_rate=48000:duration=" << seconds
          << "\" -ac 2 -c:v libx264 -qp 0 -pix_fmt yuv420p -c:a pcm_s16le -f mov";
  return testing_support::makeFileOnce(command.str(), file);
}

std::vector<FrameMeans> recordedFrameMeans(const std::filesystem::path& recording) {
  const std::string path = recording.string();
  // The path goes into a filter description inside a double-quoted shell argument, where these
  // characters have a meaning of their own. Such a path gives an empty result, the same as a
  // recording without frames.
  if (path.find_first_of("'\\:,;[]=\"$`") != std::string::npos) return {};
  const std::string output = testing_support::commandOutput(
      "ffprobe -v error -f lavfi -i \"movie=" + path +
      ",format=yuv422p,signalstats\" -show_entries frame_tags=lavfi.signalstats.YAVG,lavfi.signalstats.UAVG,"
      "lavfi.signalstats.VAVG -of flat");
  // Lines: frames.frame.N.tags.lavfi_signalstats_YAVG="123.4"
  std::map<std::size_t, std::map<std::string, double>> stats;
  // Sorted by the number and not by the text, so frame 10 comes after frame 9.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t index = std::strtoul(line.c_str() + std::strlen("frames.frame."), nullptr, 10);
    const std::size_t key = line.rfind('_');
    const std::size_t equals = line.find('=');
    if (key == std::string::npos || equals == std::string::npos || key > equals) continue;
    // For frames.frame.12.tags.lavfi_signalstats_YAVG="64.0" the index is 12, the key "YAVG" and
    // the value 64; the 2 skips the equals sign and the opening quote.
    stats[index][line.substr(key + 1, equals - key - 1)] = std::atof(line.c_str() + equals + 2);
  }
  std::vector<FrameMeans> means;
  for (auto& [index, values] : stats) means.push_back({values["YAVG"], values["UAVG"], values["VAVG"]});
  return means;
}

std::vector<FrameName> nameRecordedFrames(const std::filesystem::path& recording) {
  std::vector<FrameName> names;
  for (const FrameMeans& frame : recordedFrameMeans(recording)) names.push_back(nameOf(frame.luma, frame.cb, frame.cr));
  return names;
}

// 4:2:2 has a full luma plane and two chroma planes of half the width, so 2 samples a pixel:
// 720x576 makes 829440 samples, or twice as many bytes. Nothing is scaled, so width and height
// must be the file's own, or the pictures are cut at the wrong places.
std::vector<std::vector<std::uint16_t>> picturesIn422p10(const std::filesystem::path& file, int width, int height) {
  const std::size_t samples = std::size_t(width) * std::size_t(height) * 2;
  const std::string bytes = testing_support::commandOutput("ffmpeg -v error -nostdin -i " + shellQuoted(file) +
                                                           " -map 0:v:0 -f rawvideo -pix_fmt yuv422p10le -");
  std::vector<std::vector<std::uint16_t>> pictures;
  // An incomplete picture at the end is left out.
  for (std::size_t at = 0; at + samples * 2 <= bytes.size(); at += samples * 2) {
    std::vector<std::uint16_t> picture(samples);
    std::memcpy(picture.data(), bytes.data() + at, samples * 2);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// Matches each recorded picture to the source with the smallest largest difference, and lists the
// sources in the order shown. Recorded and source pictures must have the same number of samples,
// since one index runs through both.
std::vector<int> sourcePicturesShown(const std::vector<std::vector<std::uint16_t>>& recorded,
                                     const std::vector<std::vector<std::uint16_t>>& source, int* worst) {
  // Stops at the first sample `limit` or more apart: such a picture cannot be the closest (a sanitizer
  // build compares recordings of ten pictures against ten sources for half a minute otherwise).
  const auto largestDifferenceBelow = [](const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b,
                                         int limit) {
    int largest = 0;
    for (std::size_t at = 0; at < a.size() && largest < limit; ++at) {
      largest = std::max(largest, std::abs(int(a[at]) - int(b[at])));
    }
    return largest;
  };
  std::vector<int> shown;
  *worst = 0;
  for (const auto& picture : recorded) {
    // 17 is one more than the largest difference accepted. With sources 40, 3 and 1 away, best
    // goes 17, 3, 1; on a tie the earlier source stays.
    int best = 17, bestPicture = -1;
    for (std::size_t n = 0; n < source.size(); ++n) {
      const int difference = largestDifferenceBelow(picture, source[n], best);
      if (difference < best) best = difference, bestPicture = int(n);
    }
    // A picture matching no source, as black around the clip may be, is skipped and does not count
    // towards `worst`.
    if (best > 16) continue;
    *worst = std::max(*worst, best);
    // A picture shown several times running is listed once, also when unmatched pictures lie in
    // between.
    if (shown.empty() || shown.back() != bestPicture) shown.push_back(bestPicture);
  }
  return shown;
}

// Writes a held frame as "a3x2", black as "-x10", a rising run as "a0-49" and a single frame as
// "a7"; a single black frame comes out as "-0".
std::string describeRuns(const std::vector<FrameName>& frames) {
  std::string text;
  std::size_t i = 0;
  while (i < frames.size()) {
    const FrameName first = frames[i];
    std::size_t end = i + 1;
    // Repeats are looked for first, so a3 a3 a4 a5 reads "a3x2 a4-5". A run that ends in a held
    // frame takes the first showing with it: a0 a1 a2 a2 a2 reads "a0-2 a2x2".
    if (end < frames.size() && frames[end].clip == first.clip && frames[end].frame == first.frame) {
      while (end < frames.size() && frames[end].clip == first.clip && frames[end].frame == first.frame) ++end;
      text += (text.empty() ? "" : " ") + std::string(1, first.clip) + (first.clip == '-' ? "" : std::to_string(first.frame)) +
              "x" + std::to_string(end - i);
    } else {
      while (end < frames.size() && frames[end].clip == first.clip && frames[end].frame == frames[end - 1].frame + 1) {
        ++end;
      }
      text += (text.empty() ? "" : " ") + std::string(1, first.clip) + std::to_string(first.frame);
      if (end - i > 1) text += "-" + std::to_string(frames[end - 1].frame);
    }
    i = end;
  }
  return text;
}

// Counts changes of sign, two to a cycle: 880 of them in 48000 sounding samples, one second, give
// 440 Hz.
double toneFrequency(const std::filesystem::path& recording, double fromSeconds, double toSeconds) {
  std::ostringstream command;
  command << "ffmpeg -v error -nostdin -i " << shellQuoted(recording) << " -ss " << fromSeconds << " -to " << toSeconds
          << " -map 0:a:0 -ac 1 -ar 48000 -f s16le -";
  const std::string bytes = testing_support::commandOutput(command.str());
  // Digital silence (the slots an output left out, which the node counts) is no part of the tone:
  // only sounding samples are timed.
  std::size_t sounding = 0;
  std::size_t crossings = 0;
  std::int16_t previous = 0;
  for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
    std::int16_t sample;
    std::memcpy(&sample, bytes.data() + i * 2, 2);
    if (sample == 0) continue;
    // `previous` is the last sample that was not zero, so a silent gap adds at most one crossing.
    if (sounding > 0 && ((previous < 0) != (sample < 0))) ++crossings;
    previous = sample;
    ++sounding;
  }
  // No crossing is possible with fewer than two samples, and with none the division would be by
  // zero.
  if (sounding < 2) return 0;
  return crossings / 2.0 / (static_cast<double>(sounding) / 48000.0);
}

// One level for each whole frame of sound, 1920 samples at 25 frames a second; a shorter rest at
// the end is dropped. Full scale is 1.0.
std::vector<double> toneLevelPerFrame(const std::filesystem::path& recording, int toneHz) {
  constexpr std::size_t kSamplesPerFrame = 48000 / kRampFramesPerSecond;
  const std::string bytes = testing_support::commandOutput(
      "ffmpeg -v error -nostdin -i " + shellQuoted(recording) + " -map 0:a:0 -ac 1 -ar 48000 -f s16le -");
  const std::size_t samples = bytes.size() / 2;
  std::vector<double> levels;
  for (std::size_t start = 0; start + kSamplesPerFrame <= samples; start += kSamplesPerFrame) {
    // Goertzel over the Hann-windowed frame: the tone's amplitude.
    const double omega = 2 * M_PI * toneHz / 48000.0;
    double previous = 0, beforePrevious = 0, windowSum = 0;
    for (std::size_t i = 0; i < kSamplesPerFrame; ++i) {
      std::int16_t sample;
      std::memcpy(&sample, bytes.data() + (start + i) * 2, 2);
      // The window fades each frame in and out, so a tone that does not fit a whole number of
      // cycles into it still reads steadily.
      const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kSamplesPerFrame - 1));
      windowSum += window;
      const double value = window * sample / 32768.0 + 2 * std::cos(omega) * previous - beforePrevious;
      beforePrevious = previous;
      previous = value;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - 2 * std::cos(omega) * previous * beforePrevious;
    // A sine of amplitude A sums to about A * windowSum / 2, hence the 2 and the division: 0.5 of
    // full scale reads 0.5. Rounding can take the power of a silent frame just below zero, which
    // the square root must not see.
    levels.push_back(2 * std::sqrt(std::max(0.0, power)) / windowSum);
  }
  return levels;
}

// Stretches of at least 0.1 s below -60 dB, as "1.2-1.5" in seconds. The filter reports through
// ffmpeg's log, so the level must be info and the error output has to be read.
std::vector<std::string> silentStretches(const std::filesystem::path& recording) {
  const std::string output = testing_support::commandOutput(
      "ffmpeg -v info -nostdin -i " + shellQuoted(recording) +
      " -map 0:a:0 -af silencedetect=noise=-60dB:d=0.1 -f null - 2>&1");
  std::vector<std::string> stretches;
  std::istringstream lines(output);
  std::string start;
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("silence_start: "); at != std::string::npos) start = line.substr(at + 15);
    // 15 and 13 are the lengths of the two labels. The end time is cut at the next space, because
    // the duration follows on the same line.
    if (const auto at = line.find("silence_end: "); at != std::string::npos) {
      stretches.push_back(start + "-" + line.substr(at + 13, line.find(' ', at + 13) - at - 13));
      start.clear();
    }
  }
  // A start with no end logged is silence up to the end of the recording.
  if (!start.empty()) stretches.push_back(start + "-end");
  return stretches;
}

}  // namespace standin::testing_playout
