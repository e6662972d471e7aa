#pragma once
// The engine's varispeed: plays float planes faster or slower while keeping
// their pitch (a time stretch on libsoundtouch). Planes go in, planes come
// out after the stretch's own delay; flush() pushes out what is still held
// at the end of the input. Scratch memory is fixed at creation. Lives on
// the thread that renders.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/AudioConverter.h"

namespace soundtouch {
class SoundTouch;
}

namespace media {

// A rate that is not a finite positive number.
inline constexpr AudioStatus kAudioParamError = -50;

class TimePitchStage {
 public:
  TimePitchStage(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t maximumFrames);
  ~TimePitchStage();
  TimePitchStage(const TimePitchStage&) = delete;
  TimePitchStage& operator=(const TimePitchStage&) = delete;

  // 2.0 plays twice as fast; kAudioParamError leaves the rate as it was.
  AudioStatus setRate(double rate);
  double rate() const { return rate_; }
  // Takes `frames` frames of every plane.
  void put(const float* const* planes, std::uint32_t frames);
  std::uint32_t framesReady() const;
  // Writes at most `frames` ready frames into the planes; returns how many.
  std::uint32_t receive(float* const* planes, std::uint32_t frames);
  void flush();
  void clear();

 private:
  std::unique_ptr<soundtouch::SoundTouch> stretch_;
  const std::uint32_t channels_;
  const std::uint32_t maximumFrames_;
  double rate_ = 1.0;
  std::vector<float> interleaved_;  // one slice of maximumFrames_
};

}  // namespace media
