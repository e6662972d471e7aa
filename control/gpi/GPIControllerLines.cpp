/*
 * Gives scripts and hosts one object per line of a box, while the box itself holds the levels.
 * Reads and drives go through the back-pointer to the GPIDeviceController, so no level is cached
 * here. The only changing state is an input's pair of change times, which the box sets when it
 * accepts a change and reads when it filters a later one.
 */
#include "control/gpi/GPIControllerLines.h"

#include "control/gpi/GPIDeviceController.h"
#include "foundation/log/CVNLogController.h"

namespace control {

GPIControllerInput::GPIControllerInput(GPIDeviceController* controller, std::int32_t index)
    : controller_(controller), index_(index) {}

platform::Value GPIControllerInput::state() const { return platform::Value(controller_->getInputStateAtIndex(index_)); }

// Empty until the box accepts a first change to on; while it is empty the anti-rebound filter
// drops no change to on.
std::optional<platform::Clock::TimePoint> GPIControllerInput::lastChangeToOnTimestamp() const {
  std::lock_guard guard(mutex_);
  return lastChangeToOn_;
}

void GPIControllerInput::setLastChangeToOnTimestamp(std::optional<platform::Clock::TimePoint> timestamp) {
  std::lock_guard guard(mutex_);
  lastChangeToOn_ = timestamp;
}

std::optional<platform::Clock::TimePoint> GPIControllerInput::lastChangeToOffTimestamp() const {
  std::lock_guard guard(mutex_);
  return lastChangeToOff_;
}

void GPIControllerInput::setLastChangeToOffTimestamp(std::optional<platform::Clock::TimePoint> timestamp) {
  std::lock_guard guard(mutex_);
  lastChangeToOff_ = timestamp;
}

GPIControllerOutput::GPIControllerOutput(GPIDeviceController* controller, std::int32_t index)
    : controller_(controller), index_(index) {}

platform::Value GPIControllerOutput::state() const {
  return platform::Value(controller_->getOutputStateAtIndex(index_));
}

void GPIControllerOutput::setState(const platform::Value& state) {
  const bool on = state.booleanOr(false);
  // The log counts lines from 1 but the box takes the 0-based index: index 2 is logged as output
  // 3.
  controller_->logMessageWithLevel(2, false, "Trelvane: AppleScript Request: Set output %d to %d", index_ + 1,
                                   on ? 1 : 0);
  controller_->setOutputState(on, index_);
}

void GPIControllerOutput::handlePulseCommand() {
  controller_->logMessageWithLevel(2, false, "Trelvane: AppleScript Request: Pulse output %d", index_ + 1);
  controller_->pulseOutputAtIndex(index_);
}

}  // namespace control
