#include "engine/mixer/OnAirLossCount.h"

#include <algorithm>

namespace engine::mixer {

void OnAirLossCount::outputStarts(std::uint64_t latePulls, std::uint64_t heldBack) {
  const std::lock_guard lock(mutex_);
  outputLatePulls_ = latePulls;
  outputHeldBack_ = heldBack;
  startSlots();
}

void OnAirLossCount::startSlots() {
  lastSlot_.reset();
  lastFrame_ = frameBeforeLast_ = Frame{.black = true};
  lastFrameLost_ = {};
  pending_ = {};
}

void OnAirLossCount::outputPulls(std::uint64_t slot, std::uint64_t latePulls, std::uint64_t heldBack) {
  const std::lock_guard lock(mutex_);
  // Counts that went back belong to another output: from here on.
  const std::uint64_t late = latePulls >= outputLatePulls_ ? latePulls - outputLatePulls_ : 0;
  const std::uint64_t held = heldBack >= outputHeldBack_ ? heldBack - outputHeldBack_ : 0;
  outputLatePulls_ = latePulls;
  outputHeldBack_ = heldBack;
  // A slot no later than the last begins a new run of the output's slots.
  if (lastSlot_ && slot <= *lastSlot_) startSlots();
  const std::uint64_t skipped = lastSlot_ ? slot - *lastSlot_ - 1 : slot;
  lastSlot_ = slot;
  // Only the slots the output counted: one off its clock leaves none out.
  const std::uint64_t leftOut = std::min(skipped, late + held);
  pending_.leftOutHeld = std::min(held, leftOut);
  pending_.leftOutLate = leftOut - pending_.leftOutHeld;
  pending_.lateAnswer = late + held - leftOut;
}

void OnAirLossCount::handedOut(const Frame& frame) {
  const std::lock_guard lock(mutex_);
  if (pending_.lateAnswer > 0) {
    // The last frame's slot showed the one before it: what that frame lost itself never went on air.
    counts_.black -= lastFrameLost_.black;
    counts_.repeated -= lastFrameLost_.repeated;
    countShownAgain(frameBeforeLast_, lastFrame_, pending_.lateAnswer, &Counts::latePulls);
  }
  countShownAgain(lastFrame_, frame, pending_.leftOutLate, &Counts::latePulls);
  countShownAgain(lastFrame_, frame, pending_.leftOutHeld, &Counts::heldBack);
  pending_ = {};
  lastFrameLost_ = {};
  if (frame.playing || lastFrame_.playing) {
    lastFrameLost_.black = frame.sentForWant ? 1 : 0;
    lastFrameLost_.repeated = frame.repeatedPictures;
    counts_.black += lastFrameLost_.black;
    counts_.repeated += lastFrameLost_.repeated;
  }
  frameBeforeLast_ = lastFrame_;
  lastFrame_ = frame;
}

void OnAirLossCount::countShownAgain(const Frame& shown, const Frame& next, std::uint64_t slots,
                                     std::uint64_t Counts::*cause) {
  if (slots == 0 || !(shown.playing || next.playing)) return;
  counts_.*(shown.black ? &Counts::black : cause) += slots;
}

OnAirLossCount::Counts OnAirLossCount::counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace engine::mixer
