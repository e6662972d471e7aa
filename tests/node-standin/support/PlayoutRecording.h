#pragma once
// What a playout test needs to read a recording of the node's output: clips
// whose every frame says which clip and which frame it is, and the reading
// back of a recording as (clip, frame) names and tones.
//
// Each ramp clip is 2.0 s at 25 fps: a flat colour whose chroma is the
// clip's own and whose luma rises 4 a frame from 16 (frame n: 16 + 4n), with
// a sine tone of the clip's own frequency. Made by ffmpeg at test time (once
// per build folder).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace standin::testing_playout {

struct RampClip {
  char name;        // 'A', 'B', ...
  int cb, cr;       // 8-bit chroma of every pixel
  int toneHz;
};

// Their chroma lie 64 codes apart, none neutral: eight clips told apart on every frame.
inline constexpr RampClip kRampClips[] = {{'A', 64, 192, 440},  {'B', 192, 64, 660},  {'C', 192, 192, 990},
                                          {'D', 64, 64, 1000},  {'E', 64, 128, 550},  {'F', 128, 64, 770},
                                          {'G', 128, 192, 880}, {'H', 192, 128, 1210}};
inline constexpr int kRampFramesPerSecond = 25;
inline constexpr int kRampFrames = 50;

// Makes `clip` at `file` (H.264, lossless, with 48 kHz PCM), its ramp
// `turns` times over (2 s each); false on failure.
bool makeRampClip(const RampClip& clip, const std::filesystem::path& file, int turns = 1);

struct FrameName {
  char clip = '?';  // a ramp clip's name; '-' for black; '?' for anything else
  int frame = 0;
};

struct FrameMeans {
  double luma = 0, cb = 0, cr = 0;  // 8-bit codes
};

// The mean luma and chroma of every video frame of `recording` (ffprobe's
// signalstats, deeper pictures taken to 8 bits). Paths with filter-graph characters are refused (empty).
std::vector<FrameMeans> recordedFrameMeans(const std::filesystem::path& recording);

// Every picture of `file`'s first video track as 10-bit 4:2:2 samples of a
// `width` x `height` picture (its planes one after another).
std::vector<std::vector<std::uint16_t>> picturesIn422p10(const std::filesystem::path& file, int width, int height);

// The source pictures `recorded` shows, in order, each once however long it
// was held: the closest source picture to each recorded one within 16 codes
// (black and foreign pictures match none). `worst`: the largest difference of
// a sample of a matched picture, in codes.
std::vector<int> sourcePicturesShown(const std::vector<std::vector<std::uint16_t>>& recorded,
                                     const std::vector<std::vector<std::uint16_t>>& source, int* worst);

// Every video frame of `recording`, named by its means.
std::vector<FrameName> nameRecordedFrames(const std::filesystem::path& recording);

// The names as runs: "A0-49 B10-39 C0-49 C49x10" (a frame held n times is
// "x n"; black is "-x n"), so a missing or repeated frame shows at once.
std::string describeRuns(const std::vector<FrameName>& frames);

// The frequency of the tone between `fromSeconds` and `toSeconds` of the
// recording's first audio track, by zero crossings of its first channel over
// its sounding samples (digital silence left out); 0 when silent or unreadable.
double toneFrequency(const std::filesystem::path& recording, double fromSeconds, double toSeconds);

// The level of a `toneHz` tone in each video frame's audio (48 kHz, 25 fps:
// 1920 samples a frame) of the recording's channels mixed, as an amplitude
// (full scale 1.0), Hann-windowed so other tones do not leak in.
std::vector<double> toneLevelPerFrame(const std::filesystem::path& recording, int toneHz);

// The silent stretches (below -60 dB, 0.1 s or longer) ffmpeg's silencedetect
// finds, as "start-end" in seconds.
std::vector<std::string> silentStretches(const std::filesystem::path& recording);

}  // namespace standin::testing_playout
