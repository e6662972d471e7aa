/*
 * Changes the speed of float planes by passing them through SoundTouch, which works on interleaved
 * samples. Both put() and receive() go through the same scratch slice, so calls must not overlap.
 * Output is ready some time after input, so a caller checks framesReady() or the count that
 * receive() returns.
 */
#include "media/audio/TimePitchStage.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace media {

TimePitchStage::TimePitchStage(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t maximumFrames)
    : stretch_(std::make_unique<soundtouch::SoundTouch>()),
      channels_(channels),
      maximumFrames_(maximumFrames),
      interleaved_(std::size_t{channels} * maximumFrames) {
  stretch_->setSampleRate(sampleRate);
  stretch_->setChannels(channels);
  // Tempo alters the speed and leaves the pitch, unlike SoundTouch's rate setting.
  stretch_->setTempo(rate_);
}

TimePitchStage::~TimePitchStage() = default;

AudioStatus TimePitchStage::setRate(double rate) {
  // NaN passes the comparison with zero, so the finite test has to catch it.
  if (!std::isfinite(rate) || rate <= 0.0) return kAudioParamError;
  rate_ = rate;
  stretch_->setTempo(rate);
  return kAudioNoError;
}

void TimePitchStage::put(const float* const* planes, std::uint32_t frames) {
  for (std::uint32_t done = 0; done < frames;) {
    // With a maximum of 1024, 2500 frames go in as 1024, 1024 and 452.
    const std::uint32_t slice = std::min(frames - done, maximumFrames_);
    for (std::uint32_t i = 0; i < slice; ++i) {
      for (std::uint32_t c = 0; c < channels_; ++c) interleaved_[std::size_t{i} * channels_ + c] = planes[c][done + i];
    }
    stretch_->putSamples(interleaved_.data(), slice);
    done += slice;
  }
}

std::uint32_t TimePitchStage::framesReady() const { return stretch_->numSamples(); }

std::uint32_t TimePitchStage::receive(float* const* planes, std::uint32_t frames) {
  std::uint32_t done = 0;
  while (done < frames) {
    const std::uint32_t got = stretch_->receiveSamples(interleaved_.data(), std::min(frames - done, maximumFrames_));
    // Nothing more is ready, so the caller gets a short count.
    if (got == 0) break;
    for (std::uint32_t i = 0; i < got; ++i) {
      for (std::uint32_t c = 0; c < channels_; ++c) planes[c][done + i] = interleaved_[std::size_t{i} * channels_ + c];
    }
    done += got;
  }
  return done;
}

void TimePitchStage::flush() { stretch_->flush(); }

void TimePitchStage::clear() { stretch_->clear(); }

}  // namespace media
