/*
 * Works out playback from elapsed time alone: advance() adds the time since anchor_ to position_
 * and steps over as many clip ends as that covers, and the commands then act on the result. clip_
 * is what plays; while it is set, either current_ holds its index in the playlist or place_ tells
 * where it stood, never both. The playlist hooks keep that so, and count on playlistWillChange()
 * having run before the edit.
 */
#include "node-standin/playback/ClockTransport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace standin {
namespace {

using platform::Clock;

double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

ClockTransport::ClockTransport(const Playlist& playlist)
    : PlaybackTransport(playlist), anchor_(Clock::current().now()) {}

void ClockTransport::advance() {
  const Clock::TimePoint now = Clock::current().now();
  if (status_ != PlaybackStatus::Playing || !clip_) {
    // Time spent paused, cued or stopped is dropped here, so resume() need only change the status
    // to go on from the same position.
    anchor_ = now;
    return;
  }
  double position = position_ + std::max(0.0, secondsBetween(anchor_, now));
  anchor_ = now;
  std::size_t emptySteps = 0;
  while (true) {
    const double length = clip_->durationInSeconds;
    if (position < length) break;
    const std::optional<std::size_t> following =
        place_ ? place_->entryAfterEnd(playlist()) : playlist().entryAfterEnd(*current_);
    if (!following) {
      status_ = PlaybackStatus::Stopped;
      position = length;
      break;
    }
    const double overflow = position - length;
    if (length <= 0) {
      if (++emptySteps > playlist().entries.size()) {
        // Only empty entries remain in the loop: nothing would ever play.
        status_ = PlaybackStatus::Stopped;
        position = 0;
        break;
      }
    } else {
      emptySteps = 0;
    }
    // A looping clip skips whole turns at once instead of one per pass.
    position = (current_ == *following && length > 0) ? std::fmod(overflow, length) : overflow;
    goTo(*following);
  }
  position_ = position;
}

void ClockTransport::goTo(std::size_t index) {
  clip_ = playlist().entries.shared(index);
  current_ = index;
  place_.reset();
}

void ClockTransport::start(std::size_t index, double offset, PlaybackStatus status) {
  goTo(index);
  // The index must be valid, as clip_ is read unchecked. An offset past the end lands on the end,
  // and a playing clip then gives way at the next advance().
  position_ = std::clamp(offset, 0.0, clip_->durationInSeconds);
  status_ = status;
  anchor_ = Clock::current().now();
}

void ClockTransport::forgetClip() {
  clip_.reset();
  current_.reset();
  place_.reset();
  position_ = 0;
  status_ = PlaybackStatus::Stopped;
}

void ClockTransport::entryInserted(std::size_t index) {
  if (current_ && *current_ >= index) ++*current_;
  if (place_) place_->entryInserted(index);
}

void ClockTransport::entryRemoved(std::size_t index, const PlaylistEntry&) {
  if (place_) place_->entryRemoved(index);
  if (!current_) return;
  if (*current_ == index) {
    // From here on place_ follows later edits, as the old index no longer names this clip.
    place_.emplace(index, clip_->endBehaviour);
    current_.reset();
  } else if (*current_ > index) {
    --*current_;
  }
}

void ClockTransport::playlistCleared() {
  current_.reset();
  if (clip_) place_ = PlaylistPlace::none();
}

void ClockTransport::playlistChanged() {
  if (!current_) return;
  // A replaced entry is the clip from now on.
  clip_ = playlist().entries.shared(*current_);
  // When 8 s have played and the replacement lasts 5 s, the position becomes 5 and, while playing,
  // the next advance() moves on.
  position_ = std::min(position_, clip_->durationInSeconds);
}

void ClockTransport::initialize() { advance(); }

void ClockTransport::close() { forgetClip(); }

void ClockTransport::playEntry(std::size_t index, double offset) {
  advance();
  start(index, offset, PlaybackStatus::Playing);
}

void ClockTransport::cueEntry(std::optional<std::size_t> index, double offset) {
  advance();
  if (!index) {
    index = current_.value_or(0);
    offset = 0;
  }
  start(*index, offset, PlaybackStatus::Cued);
}

void ClockTransport::resume() {
  advance();
  if (status_ == PlaybackStatus::Playing) return;
  if ((status_ == PlaybackStatus::Paused || status_ == PlaybackStatus::Cued) && clip_) {
    status_ = PlaybackStatus::Playing;
    return;
  }
  // Also reached when advance() has just stopped at the last end: the clip then starts over. A
  // clip no longer listed has no index, so the first entry starts instead.
  start(current_.value_or(0), 0, PlaybackStatus::Playing);
}

void ClockTransport::pause() {
  advance();
  if (status_ == PlaybackStatus::Playing) status_ = PlaybackStatus::Paused;
}

void ClockTransport::stop() {
  advance();
  // clip_ is kept, so state() goes on naming the clip, now at 0.
  status_ = PlaybackStatus::Stopped;
  position_ = 0;
}

void ClockTransport::skipToNext() {
  advance();
  const std::optional<std::size_t> next =
      place_ ? place_->entryAfterSkip(playlist()) : playlist().entryAfterSkip(current_);
  if (!next) {
    status_ = PlaybackStatus::Stopped;
    position_ = 0;
    return;
  }
  start(*next, 0, status_ == PlaybackStatus::Playing ? PlaybackStatus::Playing : PlaybackStatus::Cued);
}

void ClockTransport::scrubToTime(double seconds) {
  advance();
  if (clip_) position_ = std::clamp(seconds, 0.0, clip_->durationInSeconds);
}

TransportState ClockTransport::state() {
  advance();
  TransportState state;
  state.status = status_;
  if (clip_) state.clipPlaybackUniqueID = clip_->playbackUniqueID;
  state.position = position_;
  return state;
}

}  // namespace standin
