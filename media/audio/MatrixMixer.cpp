/*
 * Mixes the channels of several pulled buses into the output planes. A render first folds the
 * level matrix into one gain per input and output pair, clears the outputs, then pulls the buses
 * in order and adds their samples in. New levels replace the whole matrix and so take effect at
 * the next render. Meters are filled in the same pass and stored in atomics, so reading them needs
 * no lock.
 */
#include "media/audio/MatrixMixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace media {

// The members are initialised in declaration order, so the sums read busChannels_ after the move
// into it. Buses of 2 and 1 channels with 2 outputs give 3 inputs, 4 x 3 levels and 3 x 2 gains.
// All levels start at zero, so the mix is silent until setLevels().
MatrixMixer::MatrixMixer(std::vector<std::uint32_t> busChannels, std::uint32_t outputChannels,
                         std::uint32_t maximumFrames)
    : busChannels_(std::move(busChannels)),
      inputChannels_(std::accumulate(busChannels_.begin(), busChannels_.end(), 0u)),
      outputChannels_(outputChannels),
      maximumFrames_(maximumFrames),
      levels_((inputChannels_ + 1) * (outputChannels + 1), 0.0f),
      gains_(inputChannels_ * outputChannels, 0.0f),
      meters_(std::make_unique<std::atomic<float>[]>(inputChannels_)) {
  for (std::uint32_t r = 0; r < inputChannels_; ++r) meters_[r] = -std::numeric_limits<float>::infinity();
  const std::uint32_t widest = busChannels_.empty() ? 0 : *std::max_element(busChannels_.begin(), busChannels_.end());
  // Room for the widest bus, so that resetting the list in render() need not allocate.
  busBuffers_.buffers.reserve(widest);
}

bool MatrixMixer::setLevels(std::vector<float> levels) {
  if (levels.size() != levels_.size()) return false;
  levels_ = std::move(levels);
  return true;
}

float MatrixMixer::averagePowerDB(std::uint32_t channel) const {
  return channel < inputChannels_ ? meters_[channel].load(std::memory_order_relaxed)
                                  : -std::numeric_limits<float>::infinity();
}

void MatrixMixer::render(std::uint32_t frames, const PullBus& pull, float* const* output) {
  // Frames past the maximum are neither pulled nor written.
  frames = std::min(frames, maximumFrames_);
  const std::uint32_t columns = outputChannels_ + 1;
  const float global = levels_[inputChannels_ * columns + outputChannels_];
  for (std::uint32_t r = 0; r < inputChannels_; ++r) {
    const float inputMaster = levels_[r * columns + outputChannels_];
    for (std::uint32_t c = 0; c < outputChannels_; ++c) {
      // Cell 0.5, input master 0.5, output master 1 and global 0.8 give a gain of 0.2.
      gains_[r * outputChannels_ + c] =
          levels_[r * columns + c] * inputMaster * levels_[inputChannels_ * columns + c] * global;
    }
  }
  // The buses add to the planes, so old contents must go first.
  for (std::uint32_t c = 0; c < outputChannels_; ++c) std::fill(output[c], output[c] + frames, 0.0f);

  std::uint32_t row = 0;
  for (std::uint32_t bus = 0; bus < busChannels_.size(); ++bus) {
    const std::uint32_t channels = busChannels_[bus];
    // Reset for each bus, or a callback that sets nothing would leave the previous bus's pointers
    // in place.
    busBuffers_.buffers.assign(channels, platform::media::AudioBuffer{1, 0, nullptr});
    const bool delivered = pull(bus, frames, busBuffers_) == 0;
    for (std::uint32_t k = 0; k < channels; ++k) {
      const bool present = delivered && k < busBuffers_.buffers.size() && busBuffers_.buffers[k].data;
      const auto* in = present ? static_cast<const float*>(busBuffers_.buffers[k].data) : nullptr;
      const std::uint32_t available =
          present ? std::min<std::uint32_t>(frames, busBuffers_.buffers[k].dataByteSize / sizeof(float)) : 0;
      // Metered before the skip below, so a channel without data drops to silence instead of
      // keeping its last reading.
      if (metering_) meter(row + k, in, available, frames, levels_[(row + k) * columns + outputChannels_]);
      if (!in) continue;
      for (std::uint32_t c = 0; c < outputChannels_; ++c) {
        const float gain = gains_[(row + k) * outputChannels_ + c];
        if (gain == 0.0f) continue;
        float* out = output[c];
        for (std::uint32_t i = 0; i < available; ++i) out[i] += gain * in[i];
      }
    }
    row += channels;
  }
}

void MatrixMixer::meter(std::uint32_t channel, const float* in, std::uint32_t available, std::uint32_t frames,
                        float gain) {
  if (frames == 0) return;
  double sum = 0.0;
  for (std::uint32_t i = 0; i < available; ++i) sum += static_cast<double>(in[i]) * in[i];
  // Frames the bus did not deliver are silence.
  const double power = sum * gain * gain / frames;
  // A steady 0.5 at gain 1 has power 0.25, about -6 dB; zero power gives minus infinity.
  meters_[channel].store(static_cast<float>(10.0 * std::log10(power)), std::memory_order_relaxed);
}

}  // namespace media
