/*
 * Turns the raw reports of a GPI box into per-line change calls and turns output requests into
 * queued writes. Reports enter through handleInputReport, are compared with lastReport_, pass the
 * anti-rebound filter for inputs and end at the delegate. Output requests change the writer's
 * image first and then queue a write, whose result returns through writeFinished. The first levels
 * are read once both interfaces are attached, and only that read announces the box. Timers and
 * transport callbacks hold weak references, so the box must be owned by a shared_ptr before an
 * interface is attached.
 */
#include "control/gpi/GPIDeviceController.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "foundation/log/CVNLogController.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/application/UserDefaults.h"

namespace control {
namespace {

// Each size covers at least bytes 0 to 3, which the output byte at index 3 relies on. An unknown
// type is handled as a 4-byte box.
std::int64_t reportSizeForType(std::int32_t type) {
  switch (type) {
    case 2:
      return 7;
    case 3:
      return 12;
    default:
      return 4;
  }
}

platform::Clock::Duration secondsToDuration(double seconds) {
  return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The buffers are sized from reportSize_ and complexReportSize_, so those members must stay
// declared before them. Filling lastReport_ with 0xFF means every line starts off, in step with
// reportedInput_ being all false.
GPIDeviceController::GPIDeviceController(std::string serialNumber, std::int32_t deviceType,
                                         GPIDeviceController_Delegate* delegate, platform::NotificationCenter* center)
    : serialNumber_(std::move(serialNumber)),
      deviceType_(deviceType),
      reportSize_(reportSizeForType(deviceType)),
      complexReportSize_(deviceType == 3 ? kComplexReportSize : 0),
      delegate_(delegate),
      center_(center ? *center : platform::NotificationCenter::defaultCenter()),
      lastReport_(static_cast<std::size_t>(reportSize_), 0xFF),
      complexRequest_(static_cast<std::size_t>(complexReportSize_), 0) {
  if (!complexRequest_.empty()) complexRequest_[0] = kComplexReportId;
  reportedInput_.fill(false);
  for (std::int32_t i = 0; i < kOutputCount; ++i) outputs_.push_back(std::make_unique<GPIControllerOutput>(this, i));
  for (std::int32_t i = 0; i < kInputCount; ++i) inputs_.push_back(std::make_unique<GPIControllerInput>(this, i));
  writer_ = std::make_unique<GPIOutputWriter>(static_cast<std::size_t>(reportSize_),
                                              [this](int result, std::uint8_t byte) { writeFinished(result, byte); });

  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // A stored 50 becomes 0.05 seconds.
  auto applyDelay = [this](const platform::Value& value) {
    // Milliseconds; anything but a number leaves the delay as it is.
    if (value.isNumber()) antiReboundDelay_.store(static_cast<double>(value.integerOr(0)) / 1000.0);
  };
  // The observer tells of later changes, so the value already stored is applied once here.
  applyDelay(defaults.objectForKey(kTrelvaneAntiReboundDelayKey));
  antiReboundObservation_ = defaults.observeKey(
      kTrelvaneAntiReboundDelayKey, [applyDelay](const platform::Value&, const platform::Value& now) { applyDelay(now); });
}

GPIDeviceController::~GPIDeviceController() {
  // The observer captures a plain this, so it is ended before anything else is torn down.
  antiReboundObservation_.reset();
  for (auto& task : settleTasks_) task.cancel();
  close();
}

void GPIDeviceController::close() {
  // The writer loses its transport first, so that it is not left holding one that has been closed.
  writer_->setTransport(nullptr);
  if (interface0_) interface0_->close();
  if (interface1_) interface1_->close();
}

GPITransport::ReportHandler GPIDeviceController::reportHandler() {
  // The weak reference keeps a transport from holding its box alive; a report that arrives after
  // the box is gone is dropped.
  return [weak = weak_from_this()](int result, std::uint8_t reportId, std::span<const std::uint8_t> report) {
    if (auto self = weak.lock()) self->handleInputReport(result, reportId, report);
  };
}

void GPIDeviceController::setDeviceRefForInterface0(std::shared_ptr<GPITransport> transport) {
  // Setting the same transport again must not close and reopen it.
  if (transport == interface0_) return;
  if (interface0_) interface0_->close();
  interface0_ = std::move(transport);
  // The writer gets a transport again only after a successful open, so a failed open leaves it
  // with none.
  writer_->setTransport(nullptr);
  if (!interface0_) return;
  const int result = interface0_->open(reportHandler());
  if (result != 0) {
    logMessageWithLevel(1, false, "Trelvane (%s): Error opening Trelvane device (%i)", serialNumber_.c_str(), result);
  } else {
    writer_->setTransport(interface0_);
  }
  // The interfaces may come in either order, so each setter checks for the other one and the
  // second to arrive starts the first read.
  if (interface1_) readIOWarriorCurrentValues();
}

void GPIDeviceController::setDeviceRefForInterface1(std::shared_ptr<GPITransport> transport) {
  if (transport != interface1_) {
    if (interface1_) interface1_->close();
    interface1_ = std::move(transport);
    // Only type 3 takes anything from interface 1; the smaller boxes leave it to the kernel.
    if (interface1_ && complexReportSize_ > 0) {
      const int result = interface1_->open(reportHandler());
      if (result != 0) {
        logMessageWithLevel(1, false, "Trelvane (%s): Error opening Trelvane device (%i)", serialNumber_.c_str(),
                            result);
      }
    }
  }
  // Unlike the setter for interface 0, this also reads again when the same transport is set twice;
  // alreadyInitialized_ keeps that from announcing the box a second time.
  if (interface1_ && interface0_) readIOWarriorCurrentValues();
}

// Type 3 only sends a request here, and its levels arrive later as a complex report through
// handleInputReport. The other types read the levels directly from interface 0 before this
// returns.
std::int32_t GPIDeviceController::readIOWarriorCurrentValues() {
  if (deviceType_ == 3) {
    sendReadRequestToInterface1();
    return 0;
  }
  if (!interface0_) return 0;
  std::vector<std::uint8_t> report;
  const int result = interface0_->getInputReport(0, report, static_cast<std::size_t>(reportSize_));
  // A failed or wrongly sized read is ignored, which leaves the box unannounced until a later read
  // succeeds.
  if (result == 0 && static_cast<std::int64_t>(report.size()) == reportSize_) {
    IOWarriorDeviceNewReport(report, false, true);
  }
  return 0;
}

std::int32_t GPIDeviceController::sendReadRequestToInterface1() {
  if (!interface1_) return -1;
  return interface1_->setOutputReport(0, complexRequest_);
}

std::int32_t GPIDeviceController::writeIOWarriorCurrentValues() {
  if (!interface0_) {
    logMessageWithLevel(1, false, "Trelvane (%s): Cannot write to Trelvane (%i)", serialNumber_.c_str(),
                        static_cast<int>(kGPITransportDeviceGone));
    return kGPITransportDeviceGone;
  }
  // A result of 0 means the write was queued, not that it reached the box; the transfer's own
  // result goes to writeFinished.
  writer_->requestWrite();
  return 0;
}

// Sorts what a transport delivers by report id and length. Errors that are not fatal are ignored,
// a fatal one ends the box, and after that nothing more is taken in.
void GPIDeviceController::handleInputReport(int result, std::uint8_t reportId, std::span<const std::uint8_t> report) {
  if (failed_) return;
  if (result != 0) {
    if (isGPITransportFatal(result)) {
      logMessageWithLevel(1, false, "Trelvane (%s): Cannot read from Trelvane (%i)", serialNumber_.c_str(), result);
      fail();
    }
    return;
  }
  const auto length = static_cast<std::int64_t>(report.size());
  if (reportId == kComplexReportId && complexReportSize_ > 0 && length == complexReportSize_) {
    // Byte 0 of the complex report is skipped and the levels follow it: for type 3, bytes 1 to 12
    // of the 64 become the 12-byte report. They are taken as a baseline, without change calls to
    // the delegate.
    std::vector<std::uint8_t> levels(report.begin() + 1, report.begin() + 1 + reportSize_);
    IOWarriorDeviceNewReport(levels, false, true);
    return;
  }
  if (reportId == 0 && length == reportSize_) {
    // The length check above makes this comparison stay within lastReport_, which holds exactly
    // reportSize_ bytes.
    if (std::equal(report.begin(), report.end(), lastReport_.begin())) return;
    IOWarriorDeviceNewReport(report, true, false);
    return;
  }
  logMessageWithLevel(2, false, "Trelvane: Received report with incorrect length (%li)", static_cast<long>(length));
}

// Compares a report with lastReport_ bit by bit and replaces lastReport_ only after both loops,
// since they need the old levels. During the delegate calls getInputStateAtIndex therefore still
// gives the previous level, and the new one is passed as an argument. With notify false the levels
// are taken in silently.
void GPIDeviceController::IOWarriorDeviceNewReport(std::span<const std::uint8_t> report, bool notify,
                                                   bool firstTime) {
  if (static_cast<std::int64_t>(report.size()) != reportSize_) return;
  for (std::int32_t i = 0; i < kInputCount; ++i) {
    const std::int32_t bit = bitIndexForInputAtIndex(i);
    const bool now = bitValueAtIndex(bit, report);
    if (now == bitValueAtIndex(bit, lastReport_)) continue;
    if (!notify) {
      reportedInput_[static_cast<std::size_t>(i)] = now;
      continue;
    }
    GPIControllerInput& line = *inputs_[static_cast<std::size_t>(i)];
    // Each direction is timed against its own last accepted change. With a 50 ms delay, on at 0
    // and off at 10 are both accepted if neither has an earlier time; on at 20 is dropped, since
    // 20 is less than 50, and a check is set for 50.
    const auto last = now ? line.lastChangeToOnTimestamp() : line.lastChangeToOffTimestamp();
    const auto delay = secondsToDuration(antiReboundDelay_.load());
    if (last && platform::Clock::current().now() - *last < delay) {
      scheduleSettle(i, *last + delay);
      continue;
    }
    // Back to the level last reported after a dropped bounce: nothing new to tell.
    if (now == reportedInput_[static_cast<std::size_t>(i)]) continue;
    acceptInputChange(i, now);
  }
  for (std::int32_t i = 0; i < kOutputCount; ++i) {
    const std::int32_t bit = bitIndexForOutputAtIndex(i);
    const bool now = bitValueAtIndex(bit, report);
    if (now == bitValueAtIndex(bit, lastReport_) || !notify) continue;
    if (delegate_) delegate_->GPIDeviceWithSerialNumberOutputAtIndex(serialNumber_, i, now);
  }
  // Dropped bounces are stored too, so that settleInput later sees the line's true level.
  std::copy(report.begin(), report.end(), lastReport_.begin());

  if (firstTime && !alreadyInitialized_) {
    // Output bits 24 to 31 are byte 3. Loading them before the notification lets a first set
    // operation change one line and keep the others as the box reported them.
    writer_->setImage(report.size() > 3 ? report[3] : 0xFF);
    alreadyInitialized_ = true;
    platform::Notification notification;
    notification.name = kTrelvaneDeviceDidConnectNotification;
    notification.sender = this;
    notification.object = shared_from_this();
    center_.postOnMainThread(std::move(notification));
    logMessageWithLevel(2, false, "Trelvane: Initial Report: %s", formattedReportWithBuffer(report, reportSize_).c_str());
    return;
  }
  logMessageWithLevel(2, false, "Trelvane: Report: %s", formattedReportWithBuffer(report, reportSize_).c_str());
}

// Shared by the filter and the settle check. The time stored is that of acceptance, so a change
// reported by a settle check starts a new delay from that moment.
void GPIDeviceController::acceptInputChange(std::int32_t index, bool state) {
  GPIControllerInput& line = *inputs_[static_cast<std::size_t>(index)];
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  if (state) {
    line.setLastChangeToOnTimestamp(now);
  } else {
    line.setLastChangeToOffTimestamp(now);
  }
  reportedInput_[static_cast<std::size_t>(index)] = state;
  if (delegate_) delegate_->GPIDeviceWithSerialNumberInputAtIndex(serialNumber_, index, state);
}

// Each input has at most one pending check, and a later bounce replaces it. Continuing the 50 ms
// case, off at 30 is dropped against the off accepted at 10, so the check moves from 50 to 60; the
// line is then off as last reported, and nothing is sent.
void GPIDeviceController::scheduleSettle(std::int32_t index, platform::Clock::TimePoint deadline) {
  platform::TaskHandle& task = settleTasks_[static_cast<std::size_t>(index)];
  task.cancel();
  task = platform::DispatchQueue::main().at(deadline, [weak = weak_from_this(), index] {
    if (auto self = weak.lock()) self->settleInput(index);
  });
}

void GPIDeviceController::settleInput(std::int32_t index) {
  if (failed_) return;
  const bool level = getInputStateAtIndex(index);
  if (level != reportedInput_[static_cast<std::size_t>(index)]) acceptInputChange(index, level);
}

// Type 3 keeps inputs 8 to 15 in byte 9: index 10 gives bit 74, which is byte 9 at weight 4. Other
// inputs use their index as the bit.
std::int32_t GPIDeviceController::bitIndexForInputAtIndex(std::int32_t index) const {
  if (deviceType_ == 3 && index >= 8 && index <= 15) return 64 + index;
  return index;
}

// Setting a bit turns its line off, because levels are active-low. A bit outside the report or the
// buffer is ignored.
void GPIDeviceController::setBitAtIndex(std::int64_t bit, std::span<std::uint8_t> buffer) const {
  if (bit < 0 || bit >= reportSize_ * 8 || static_cast<std::size_t>(bit / 8) >= buffer.size()) return;
  buffer[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

void GPIDeviceController::clearBitAtIndex(std::int64_t bit, std::span<std::uint8_t> buffer) const {
  if (bit < 0 || bit >= reportSize_ * 8 || static_cast<std::size_t>(bit / 8) >= buffer.size()) return;
  buffer[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

// Returns true for a cleared bit: with byte 0 at 0xFB, bit 2 is 0 and input 2 is on. A bit out of
// range reads as off.
bool GPIDeviceController::bitValueAtIndex(std::int64_t bit, std::span<const std::uint8_t> buffer) const {
  if (bit < 0 || bit >= reportSize_ * 8 || static_cast<std::size_t>(bit / 8) >= buffer.size()) return false;
  return (buffer[static_cast<std::size_t>(bit / 8)] & (1u << (bit % 8))) == 0;
}

// This is the unfiltered level, so it can differ from what the delegate was last told while a
// bounce is settling.
bool GPIDeviceController::getInputStateAtIndex(std::int32_t index) const {
  if (index < 0 || index >= kInputCount) return false;
  return bitValueAtIndex(bitIndexForInputAtIndex(index), lastReport_);
}

bool GPIDeviceController::getOutputStateAtIndex(std::int32_t index) const {
  if (index < 0 || index >= kOutputCount) return false;
  return bitValueAtIndex(bitIndexForOutputAtIndex(index), lastReport_);
}

bool GPIDeviceController::drivenOutputStateAtIndex(std::int32_t index) const { return writer_->line(index); }

std::vector<std::uint8_t> GPIDeviceController::reportValueBuffer() const {
  // Only byte 3 carries outputs; the input bits are left at 1, the off level.
  std::vector<std::uint8_t> report(static_cast<std::size_t>(reportSize_), 0xFF);
  report[3] = writer_->image();
  return report;
}

void GPIDeviceController::setOutputState(bool state, std::int32_t index) {
  writer_->setLine(index, state);
  writeIOWarriorCurrentValues();
}

void GPIDeviceController::setOutputStatesTo(const platform::Array& states) {
  for (const platform::Value& entry : states) {
    const platform::Value& index = entry["index"];
    const platform::Value& state = entry["state"];
    if (!index.isNumber() || !(state.isNumber() || state.isBoolean())) continue;
    writer_->setLine(static_cast<int>(index.integerOr(-1)), state.booleanOr(false));
  }
  // One write carries all the changes together, and it is requested even when every entry was
  // skipped.
  writeIOWarriorCurrentValues();
}

void GPIDeviceController::pulseOutputAtIndex(std::int32_t index) {
  beginPulseOutputAtIndex(index);
  const double milliseconds = platform::UserDefaults::standard().doubleForKey(kTrelvanePulseDelayKey);
  // The delay is read anew for each pulse, and a negative setting counts as 0; 250 gives a quarter
  // of a second. If the box is gone by then, the end step is skipped.
  platform::DispatchQueue::main().after(secondsToDuration(std::max(0.0, milliseconds) / 1000.0),
                                        [weak = weak_from_this(), index] {
                                          if (auto self = weak.lock()) self->endPulseOutputAtIndex(index);
                                        });
}

// Inverts the driven level and counts the pulses open on the line. From off, a first pulse saves
// off and drives on, and a second one inside it drives off again. The first end only lowers the
// count from 2 to 1; the second reaches 0 and restores off.
void GPIDeviceController::beginPulseOutputAtIndex(std::int32_t index) {
  if (index < 0 || index >= kOutputCount) return;
  logMessageWithLevel(2, false, "Trelvane (%s): Output %i ---> Start Pulse", serialNumber_.c_str(), index + 1);
  const auto line = static_cast<std::size_t>(index);
  const bool level = drivenOutputStateAtIndex(index);
  // Overlapping pulses restore the level from before the first of them.
  if (pulseDepth_[line]++ == 0) pulseSavedLevel_[line] = level;
  setOutputState(!level, index);
}

void GPIDeviceController::endPulseOutputAtIndex(std::int32_t index) {
  if (index < 0 || index >= kOutputCount) return;
  const auto line = static_cast<std::size_t>(index);
  // The test for 0 comes first, so an end without a begin cannot push the count below zero.
  if (pulseDepth_[line] == 0 || --pulseDepth_[line] > 0) return;
  const bool temporary = drivenOutputStateAtIndex(index);
  setOutputState(pulseSavedLevel_[line], index);
  logMessageWithLevel(2, false, "Trelvane (%s): Output %i ---> End Pulse (temporay went to %i)", serialNumber_.c_str(),
                      index + 1, temporary ? 1 : 0);
}

void GPIDeviceController::writeFinished(int result, std::uint8_t outputByte) {
  logMessageWithLevel(2, false, "Trelvane (%s): Setting Outputs to: %s", serialNumber_.c_str(),
                      formattedReportWithBuffer(std::span<const std::uint8_t>(&outputByte, 1), 1).c_str());
  if (result == 0) return;
  logMessageWithLevel(1, false, "Trelvane (%s): Cannot write to Trelvane (%i)", serialNumber_.c_str(), result);
  if (!isGPITransportFatal(result)) return;
  // The failed_ flag and the delegate belong to the main thread, while the writer works on its own
  // queue, so the failure is handed over instead of handled here.
  platform::DispatchQueue::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->fail();
  });
}

void GPIDeviceController::fail() {
  if (failed_) return;
  // Set before the delegate is called, so that further errors, even ones raised during that call,
  // do not report the failure twice.
  failed_ = true;
  if (delegate_) delegate_->GPIDeviceDidFail(*this);
}

std::string GPIDeviceController::formattedReportWithBuffer(std::span<const std::uint8_t> buffer, std::int64_t size) {
  std::string text;
  const auto count = std::min<std::int64_t>(size, static_cast<std::int64_t>(buffer.size()));
  for (std::int64_t i = 0; i < count; ++i) {
    // Two hex digits, a space and the terminating zero fill the four bytes exactly. Bytes 0x0F and
    // 0xFF come out as "0f ff " with a trailing space.
    char part[4];
    std::snprintf(part, sizeof part, "%02x ", buffer[static_cast<std::size_t>(i)]);
    text += part;
  }
  return text;
}

void GPIDeviceController::logMessageWithLevel(std::uint32_t level, bool show, const char* messageFormat, ...) const {
  va_list arguments;
  va_start(arguments, messageFormat);
  foundation::CVNLogController::sharedLogController()->logMessageWithLevelV(level, show, messageFormat, arguments);
  va_end(arguments);
}

platform::Dictionary GPIDeviceController::JSONDescription() const {
  return platform::Dictionary{{"serial_number", platform::Value(serialNumber_)},
                              {"input_count", platform::Value(static_cast<int>(inputs_.size()))},
                              {"output_count", platform::Value(static_cast<int>(outputs_.size()))}};
}

// The index is echoed as given, 0-based; one out of range gives a state of false, not an error.
platform::Dictionary GPIDeviceController::JSONInputAtIndex(std::int32_t index) const {
  return platform::Dictionary{{"index", platform::Value(index)}, {"state", platform::Value(getInputStateAtIndex(index))}};
}

platform::Dictionary GPIDeviceController::JSONOutputAtIndex(std::int32_t index) const {
  return platform::Dictionary{{"index", platform::Value(index)},
                              {"state", platform::Value(getOutputStateAtIndex(index))}};
}

platform::Array GPIDeviceController::JSONInputs() const {
  platform::Array inputs;
  for (std::int32_t i = 0; i < kInputCount; ++i) inputs.emplace_back(JSONInputAtIndex(i));
  return inputs;
}

// These states come from the last report, so a level just set shows only once the box has reported
// it.
platform::Array GPIDeviceController::JSONOutputs() const {
  platform::Array outputs;
  for (std::int32_t i = 0; i < kOutputCount; ++i) outputs.emplace_back(JSONOutputAtIndex(i));
  return outputs;
}

}  // namespace control
