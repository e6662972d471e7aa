/*
 * Keeps sample buffers in order along with a running total of their durations, so that duration()
 * need not walk the list.
 */
#include "media/buffers/CVNBufferArray.h"

#include <algorithm>

namespace media {

using platform::media::MediaTime;

namespace {
// Samples without timing count as nothing.
MediaTime sampleDurationOrZero(const platform::media::SampleBuffer& sample) {
  // An invalid or indefinite duration would spoil the total for good, since later sums build on
  // it.
  const MediaTime duration = sample.duration();
  return duration.isNumeric() ? duration : MediaTime::zero();
}
}  // namespace

void CVNBufferArray::addSampleBuffer(const platform::media::SampleBufferRef& sample) {
  if (!sample) return;
  std::lock_guard lock(mutex_);
  totalDuration_ = add(totalDuration_, sampleDurationOrZero(*sample));
  items_.push_back(sample);
}

void CVNBufferArray::removeSampleBuffer(const platform::media::SampleBufferRef& sample) {
  if (!sample) return;
  platform::media::SampleBufferRef released;  // let go after the lock
  std::lock_guard lock(mutex_);
  auto it = std::find(items_.begin(), items_.end(), sample);
  if (it == items_.end()) return;
  // Takes off the amount that was added, provided the sample's duration has not changed while it
  // was held.
  totalDuration_ = subtract(totalDuration_, sampleDurationOrZero(**it));
  released = std::move(*it);
  items_.erase(it);
}

void CVNBufferArray::removeAllSampleBuffers() {
  // Declared before the lock and so destroyed after it: the samples are released with the mutex
  // free, and other threads do not wait for that.
  std::vector<platform::media::SampleBufferRef> released;
  std::lock_guard lock(mutex_);
  released.swap(items_);
  totalDuration_ = MediaTime::zero();
}

MediaTime CVNBufferArray::duration() const {
  std::lock_guard lock(mutex_);
  return totalDuration_;
}

std::size_t CVNBufferArray::count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace media
