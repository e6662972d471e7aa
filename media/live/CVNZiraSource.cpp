/*
 * Binds a saved source configuration to a device input and drives that input's capture. A source
 * is first filled from a dictionary, then setInput attaches the device, and capture starts at that
 * point if the source is enabled. Frames come back through inputDidProduceFrame, which announces
 * SCTE-104 packets and passes the frame to the registered sessions. Start, stop and format changes
 * end in announceInputState, which refreshes the two observable values. Three locks divide the
 * work: changeMutex_ orders input and enabled changes, mutex_ covers single field accesses, and
 * sessionsMutex_ covers the session list. Where they nest, mutex_ is taken last.
 */
#include "media/live/CVNZiraSource.h"

#include <map>

#include "captions/CVNVANCPacket.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/log/CVNLogController.h"
#include "media/live/CVNZiraInputSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/application/UserDefaults.h"

namespace media {
namespace {

// Turns the platform clock's time since its epoch into fractional seconds, so 1500 ms reads as
// 1.5. Only differences from readings of the same clock mean anything.
double mediaClockSeconds() {
  return std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

// The returned pointer refers to the string held by the dictionary, so it must not be used after
// that dictionary is changed or destroyed. A missing key gives null.
const std::string* stringAt(const platform::Dictionary& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found != dictionary.end() ? found->second.string() : nullptr;
}

// Booleans count as numbers, so a flag stored as true or as 1 reads the same. The empty optional
// lets callers tell a missing key from a stored 0 and keep their default.
std::optional<std::int64_t> numberAt(const platform::Dictionary& dictionary, const char* key) {
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !(found->second.isNumber() || found->second.isBoolean())) return std::nullopt;
  return found->second.integer();
}

}  // namespace

CVNZiraSource::CVNZiraSource() = default;

CVNZiraSource::~CVNZiraSource() {
  // Connection observation ends before the input is touched, so stopping capture does not set off
  // another connection check.
  connectionObservation_.reset();
  if (input_ && input_->isRunning()) {
    // The input was given a plain pointer to this source, so it has to be cleared before the
    // members go away. This talks to the input directly instead of using stopCaptureWithReason,
    // which would also notify observers from a source being destroyed.
    input_->setDelegate(nullptr);
    input_->stopCaptureWithReason("Vovi source dealloc");
  }
}

void CVNZiraSource::registerDefaults() {
  platform::UserDefaults::standard().registerDefaults(
      {{"ziraInputBufferSize", platform::Value(std::int64_t{5})}, {"actionWaitTimeout", platform::Value(1.0)}});
}

std::optional<std::string> CVNZiraSource::stringFromValidationErrorReason(std::int32_t reason) {
  switch (reason) {
    case 12: return "Vovi source is not available";
    case 13: return "Vovi source disabled";
    case 14: return "Vovi capture not started";
    case 15: return "Vovi input format is not valid";
    default: return std::nullopt;
  }
}

std::shared_ptr<CVNZiraSource> CVNZiraSource::createWithDictionary(const platform::Dictionary& dictionary) {
  // Fields are written without mutex_ because no other thread can know the new source yet.
  auto source = std::make_shared<CVNZiraSource>();
  if (const auto* name = stringAt(dictionary, "displayName")) source->displayName_ = *name;
  if (const auto* id = stringAt(dictionary, "inputUniqueID")) source->inputUniqueID_ = *id;
  if (const auto* name = stringAt(dictionary, "inputDisplayName")) source->inputDisplayName_ = *name;
  if (auto type = numberAt(dictionary, "DeviceType")) source->deviceType_ = static_cast<std::int32_t>(*type);
  if (auto vanc = numberAt(dictionary, "shouldProcessVANCTriggers")) source->shouldProcessVANCTriggers_.store(*vanc != 0);
  if (auto found = dictionary.find("inputSettings"); found != dictionary.end() && found->second.isDictionary()) {
    source->settings_ = *found->second.dictionary();
  }
  if (const auto* connection = stringAt(dictionary, "connectionDescription")) {
    source->lastKnownConnectionDescription_ = *connection;
  }
  // No input is bound at this point, so this only stores the flag; capture starts later, when
  // setInput finds the source enabled.
  if (auto enabled = numberAt(dictionary, "enabled")) source->setIsEnabled(*enabled != 0);
  return source;
}

std::shared_ptr<CVNZiraSource> CVNZiraSource::createWithJSONDictionary(const platform::Dictionary& json) {
  auto source = std::make_shared<CVNZiraSource>();
  source->updateWithJSONDictionary(json);
  return source;
}

// Uses the keys createWithDictionary reads, so the result can be loaded again. Empty strings and
// empty settings are left out and load as empty. The input description is not saved, as
// updateInputDescription derives it from the other fields.
platform::Dictionary CVNZiraSource::dictionaryRepresentation() const {
  std::lock_guard guard(mutex_);
  platform::Dictionary out;
  if (!displayName_.empty()) out["displayName"] = platform::Value(displayName_);
  if (!inputUniqueID_.empty()) out["inputUniqueID"] = platform::Value(inputUniqueID_);
  if (!inputDisplayName_.empty()) out["inputDisplayName"] = platform::Value(inputDisplayName_);
  // The type is written as an unsigned 32-bit value: -1 is stored as 4294967295, and the cast to
  // int32 on loading turns it back into -1.
  out["DeviceType"] = platform::Value(static_cast<std::int64_t>(static_cast<std::uint32_t>(deviceType_)));
  out["enabled"] = platform::Value(isEnabled_);
  out["shouldProcessVANCTriggers"] = platform::Value(shouldProcessVANCTriggers_.load());
  if (!settings_.empty()) out["inputSettings"] = platform::Value(settings_);
  if (!lastKnownConnectionDescription_.empty()) {
    out["connectionDescription"] = platform::Value(lastKnownConnectionDescription_);
  }
  return out;
}

platform::Dictionary CVNZiraSource::JSONDictionary() const {
  std::lock_guard guard(mutex_);
  platform::Dictionary out;
  if (!displayName_.empty()) out["display_name"] = platform::Value(displayName_);
  if (!inputDescription_.empty()) out["input_description"] = platform::Value(inputDescription_);
  return out;
}

// Keys that are absent leave the current values alone, so a partial update is possible.
void CVNZiraSource::updateWithJSONDictionary(const platform::Dictionary& json) {
  std::lock_guard guard(mutex_);
  if (const auto* name = stringAt(json, "display_name")) displayName_ = *name;
  if (const auto* description = stringAt(json, "input_description")) inputDescription_ = *description;
}

// Swaps the device in a fixed order: take over the new identity, stop the old input, replace the
// observation and the pointer, then start the new one. Setting the same input again does nothing.
// A null input keeps the stored name and ID, which lets the description show the input as missing.
void CVNZiraSource::setInput(std::shared_ptr<pluginframework::CVNVideoInput> input) {
  std::lock_guard change(changeMutex_);
  auto old = read(input_);
  if (input == old) return;
  {
    std::lock_guard guard(mutex_);
    if (input) {
      inputDisplayName_ = input->name();
      // A remembered connection belongs to one device. Clearing it for a different ID makes the
      // next check treat the connection as the first one seen, so no "changed" alert appears just
      // because another device was chosen.
      if (input->uniqueID() != inputUniqueID_) {
        lastKnownConnectionDescription_.clear();
        inputUniqueID_ = input->uniqueID();
      }
      deviceType_ = input->deviceType();
    }
    warningMessages_.clear();
  }
  // Must happen while input_ still points to the old device, because stopCaptureWithReason acts on
  // whatever input_ holds.
  if (isEnabled() && old && old->isRunning()) stopCaptureWithReason("Changing selected input");
  std::optional<platform::ObservationToken> observation;
  if (input) {
    // The observer keeps only a weak pointer, so the input cannot keep the source alive. The check
    // is moved to the main queue and is dropped if the source has gone by then.
    std::weak_ptr<CVNZiraSource> weakSelf = weak_from_this();
    observation.emplace(input->connectionDescription().observe([weakSelf](const auto&, const auto&) {
      platform::DispatchQueue::main().async([weakSelf] {
        if (auto self = weakSelf.lock()) self->checkIfConnectionDescriptionChanged();
      });
    }));
  }
  {
    std::lock_guard guard(mutex_);
    connectionObservation_ = std::move(observation);
    input_ = input;
  }
  if (input) {
    bool sessions;
    {
      // The list is only looked at under this lock, which is released before the input is called
      // or capture starts, since the capture thread needs it to hand out frames.
      std::lock_guard sessionsGuard(sessionsMutex_);
      sessions = !inputSessions_.empty();
    }
    if (!sessions) input->setIgnoreLogs(true);
    if (isEnabled() && !input->isRunning()) startCapture();
  }
  updateInputDescription();
  announceInputState();
}

std::shared_ptr<pluginframework::CVNVideoInput> CVNZiraSource::input() const { return read(input_); }

// Warnings are cleared even when the flag does not change, but capture is started or stopped only
// on a real change with an input bound. The isRunning tests avoid starting or stopping twice.
void CVNZiraSource::setIsEnabled(bool enabled) {
  {
    std::lock_guard change(changeMutex_);
    bool changed;
    {
      std::lock_guard guard(mutex_);
      warningMessages_.clear();
      changed = enabled != isEnabled_;
      isEnabled_ = enabled;
    }
    auto current = input();
    if (changed && current) {
      if (enabled && !current->isRunning()) startCapture();
      if (!enabled && current->isRunning()) stopCaptureWithReason("Vovi source disabled");
    }
  }
  // Runs after this method's hold on changeMutex_ has ended, because the check may call the
  // delegate. For a disabled source it returns at once.
  checkIfConnectionDescriptionChanged();
}

bool CVNZiraSource::isEnabled() const {
  std::lock_guard guard(mutex_);
  return isEnabled_;
}

// For a disabled source this only clears the warnings. An enabled source that was not running is
// simply started.
void CVNZiraSource::restartCapture() {
  std::lock_guard change(changeMutex_);
  auto current = input();
  if (!current) return;
  if (isEnabled() && current->isRunning()) stopCaptureWithReason("Restart capture requested");
  // Cleared between stop and start, so that a warning from a failing start is added afterwards and
  // stays visible.
  removeAllWarnings();
  if (isEnabled() && !current->isRunning()) startCapture();
}

// Does not look at the enabled flag; the callers in this class test it first. They already hold
// changeMutex_, which works because that mutex is recursive. Returns false without an input or
// when the device refuses to start.
bool CVNZiraSource::startCapture() {
  std::lock_guard change(changeMutex_);
  auto current = input();
  if (!current) return false;
  const auto settings = this->settings();
  // Delegate and settings are in place before capture starts, so the first frame already reaches
  // this source and is captured with the current settings.
  current->setDelegate(this);
  current->setSettings(settings);
  logMessage("Start capture: " + platform::Value(settings).describe(), 2, false);
  platform::Error error;
  if (current->startCapture(&error)) {
    updateInputDescription();
    announceInputState();
    return true;
  }
  // Level 0 makes logMessage keep the device's error as a warning on the source as well as logging
  // it.
  logMessage(error.localizedDescription, 0, true);
  return false;
}

void CVNZiraSource::stopCaptureWithReason(const std::string& reason) {
  std::lock_guard change(changeMutex_);
  auto current = input();
  if (!current) return;
  logMessage("Stop capture (" + reason + ")", 2, false);
  // Waits for a frame being handed on; the capture thread takes no lock of ours but mutex_ briefly.
  current->setDelegate(nullptr);
  current->stopCaptureWithReason(reason);
  announceInputState();
}


// Only a weak reference is kept, so registering does not keep a session alive. There is no check
// for duplicates: a session added twice would receive each frame twice.
void CVNZiraSource::addZiraSession(const std::shared_ptr<CVNZiraInputSession>& session) {
  std::size_t count;
  {
    std::lock_guard guard(sessionsMutex_);
    // Tested before the push, so only the step from an empty list to one entry turns the input's
    // logging back on. input() takes mutex_ inside sessionsMutex_; the opposite nesting would risk
    // a deadlock.
    if (inputSessions_.empty()) {
      if (auto current = input()) current->setIgnoreLogs(false);
    }
    inputSessions_.push_back(session);
    count = inputSessions_.size();
  }
  logMessage("ZiraSource (" + displayName() + "): New session added (count: " + std::to_string(count) + ")", 2, false);
}

// Once this returns, the session gets no further frames, because the fan-out holds the same lock
// for the whole of its loop.
void CVNZiraSource::removeZiraSession(const CVNZiraInputSession* session) {
  std::size_t count;
  {
    std::lock_guard guard(sessionsMutex_);
    std::erase_if(inputSessions_, [session](const auto& weak) {
      auto held = weak.lock();
      // Expired entries are swept out here too. A session already being destroyed can no longer be
      // locked, so it is removed by the first test and not by the pointer comparison.
      return !held || held.get() == session;
    });
    count = inputSessions_.size();
    if (inputSessions_.empty()) {
      if (auto current = input()) current->setIgnoreLogs(true);
    }
  }
  logMessage("ZiraSource (" + displayName() + "): Session removed (count: " + std::to_string(count) + ")", 2, false);
}

// Runs for each captured frame, so work added here delays capture. SCTE-104 packets are posted
// before the frame is handed to the sessions and outside sessionsMutex_; other packet types are
// skipped.
void CVNZiraSource::inputDidProduceFrame(const pluginframework::CVNInputFrame& frame) {
  if (shouldProcessVANCTriggers() && frame.vanc) {
    if (auto packets = captions::CVNVANCPacket::VANCPacketsWithCMSampleBuffer(*frame.vanc)) {
      for (const auto& packet : *packets) {
        if (packet->packetType() != captions::VANCPacketType::SCTE104) continue;
        platform::NotificationCenter::defaultCenter().post(
            platform::Notification{kZiraSourceDidReceiveSCTEPacketNotification, this, packet, {}});
      }
    }
  }
  // Stored even when no session is registered, so it tells whether the device delivers, not
  // whether anything plays.
  lastReceivedFrameTime_.store(mediaClockSeconds());
  std::lock_guard guard(sessionsMutex_);
  for (const auto& weak : inputSessions_) {
    if (auto session = weak.lock()) session->inputDidProduceVideoBuffer(frame.video, frame.audio, frame.closedCaption);
  }
}

void CVNZiraSource::inputFormatDidChange() {
  logMessage("ZiraSource (" + displayName() + "): Input format did change", 2, false);
  announceInputState();
}

// Takes one copy of the input so both values describe the same device. Without an input they
// become false and null.
void CVNZiraSource::announceInputState() {
  const auto current = input();
  inputIsRunning_.set(current && current->isRunning());
  inputDisplayMode_.set(current ? current->selectedDisplayMode() : nullptr);
}

// The callback receives no values; an observer reads inputIsRunning() itself.
platform::ObservationToken CVNZiraSource::observeInputIsRunning(std::function<void()> callback) {
  return inputIsRunning_.observe([callback = std::move(callback)](const bool&, const bool&) { callback(); });
}

platform::ObservationToken CVNZiraSource::observeInputDisplayMode(std::function<void()> callback) {
  return inputDisplayMode_.observe([callback = std::move(callback)](const auto&, const auto&) { callback(); });
}

void CVNZiraSource::inputAudioFormatWillChange(const platform::media::AudioStreamBasicDescription& /*format*/) {
  logMessage("Input audio format will change (not yet implemented)", 2, false);
}

void CVNZiraSource::inputAudioFormatDidChange() {
  logMessage("Input audio format did change (not yet implemented)", 2, false);
}

// Types 3 and 4 share an image. Type 8 and other values outside the table give no image.
std::optional<std::string> CVNZiraSource::inputDeviceLogoImage() const {
  static const std::map<std::int32_t, const char*> logos = {
      {0, "Source_AJA"},  {1, "Source_DeckLink"}, {2, "Source_Deltacast"}, {3, "Source_ZRXV"}, {4, "Source_ZRXV"},
      {5, "Source_ZRXN"}, {6, "Source_ZRXCGS"},   {7, "Source_ZRXCG"},     {9, "Source_NDI"}};
  auto found = logos.find(deviceType());
  if (found == logos.end()) return std::nullopt;
  return found->second;
}

bool CVNZiraSource::hasWarning() const {
  std::lock_guard guard(mutex_);
  return !warningMessages_.empty();
}

// Shows the oldest warning, since new ones are appended at the end.
std::optional<std::string> CVNZiraSource::warningToolTip() const {
  std::lock_guard guard(mutex_);
  if (warningMessages_.empty()) return std::nullopt;
  return warningMessages_.front();
}

std::vector<std::string> CVNZiraSource::warningMessages() const {
  std::lock_guard guard(mutex_);
  return warningMessages_;
}

void CVNZiraSource::addWarning(const std::string& warning) {
  std::lock_guard guard(mutex_);
  warningMessages_.push_back(warning);
}

void CVNZiraSource::removeAllWarnings() {
  std::lock_guard guard(mutex_);
  warningMessages_.clear();
}

// Builds the text from name, mode and presence. With auto-detection off and "displayModeName" set
// to "720p", an input named "Cam 1" gives "Cam 1 (720p)", or "Cam 1 (720p) <Missing>" when no
// device is bound. With auto-detection on, the mode comes from the device and is left out if it
// has none. An empty name gives an empty description.
void CVNZiraSource::updateInputDescription() {
  const auto current = input();
  const auto settings = this->settings();
  const std::string name = inputDisplayName();
  std::string description;
  if (!name.empty()) {
    description = name;
    const auto autoDetect = settings.find("autoDetectInputFormat");
    if (autoDetect != settings.end() && autoDetect->second.booleanOr(false)) {
      if (auto mode = current ? current->selectedDisplayMode() : nullptr) description += " (" + mode->name() + ")";
    } else if (const auto* modeName = stringAt(settings, "displayModeName")) {
      description += " (" + *modeName + ")";
    }
    if (!current) description += " <Missing>";
  }
  // Locked only for the final store: the getters used above take mutex_ themselves, and it is not
  // recursive.
  std::lock_guard guard(mutex_);
  inputDescription_ = description;
}

void CVNZiraSource::checkIfConnectionDescriptionChanged() {
  const auto current = input();
  if (!isEnabled() || !current) return;
  const std::string now = current->connectionDescription().get();
  std::string before;
  CVNZiraSourceDelegate* delegate;
  {
    // Comparing and storing under one lock means that two checks running at once report the same
    // change once. An empty description is ignored, so the last real connection stays remembered.
    std::lock_guard guard(mutex_);
    if (now.empty() || now == lastKnownConnectionDescription_) return;
    before = lastKnownConnectionDescription_;
    lastKnownConnectionDescription_ = now;
    delegate = delegate_;
  }
  const std::string title = current->name();
  // With "A" remembered and "B" found, both the alert and the delegate call follow. With nothing
  // remembered, only the delegate is told, so a first connection raises no alert.
  if (!before.empty()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                               "!!!!! starting alert runModal \"" + title + ": " + now);
    // The alert is queued so the caller does not wait for the panel, and it captures copies of the
    // strings so it does not depend on the source still existing.
    platform::DispatchQueue::main().async([title, before, now] {
      foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
          title, "Input connection changed from last time you use this live source. Chaging from: " + before + " to " +
                     now);
    });
  }
  if (delegate) delegate->ziraSourceDidUpdateLastKnownConnectionDescriptionTo(*this, now);
}

// Messages of level 0 or 1 also become warnings, added a little later on the main queue. Must not
// be called with mutex_ held, because the name getters below lock it.
void CVNZiraSource::logMessage(const std::string& message, std::int32_t level, bool show) {
  if (level <= 1) {
    std::weak_ptr<CVNZiraSource> weakSelf = weak_from_this();
    platform::DispatchQueue::main().async([weakSelf, message] {
      if (auto self = weakSelf.lock()) self->addWarning(message);
    });
  }
  foundation::CVNLogController::sharedLogController()->logMessage(
      "Vovi Source \"" + displayName() + "\" using " + inputDisplayName() + ": " + message, level, show);
}

// The getters return copies, since a reference would be read after the lock is released.
std::string CVNZiraSource::displayName() const {
  std::lock_guard guard(mutex_);
  return displayName_;
}
void CVNZiraSource::setDisplayName(const std::string& name) {
  std::lock_guard guard(mutex_);
  displayName_ = name;
}
std::string CVNZiraSource::inputUniqueID() const {
  std::lock_guard guard(mutex_);
  return inputUniqueID_;
}
std::string CVNZiraSource::inputDisplayName() const {
  std::lock_guard guard(mutex_);
  return inputDisplayName_;
}
void CVNZiraSource::setInputDisplayName(const std::string& name) {
  std::lock_guard guard(mutex_);
  inputDisplayName_ = name;
}
std::int32_t CVNZiraSource::deviceType() const {
  std::lock_guard guard(mutex_);
  return deviceType_;
}
void CVNZiraSource::setDeviceType(std::int32_t type) {
  std::lock_guard guard(mutex_);
  deviceType_ = type;
}
platform::Dictionary CVNZiraSource::settings() const {
  std::lock_guard guard(mutex_);
  return settings_;
}
// A running capture is not touched: startCapture hands the settings to the input, so new ones take
// effect at the next start or restart. The description is rebuilt after the lock is released
// because it locks mutex_ again.
void CVNZiraSource::setSettings(const platform::Dictionary& settings) {
  {
    std::lock_guard guard(mutex_);
    settings_ = settings;
  }
  updateInputDescription();
}
bool CVNZiraSource::shouldProcessVANCTriggers() const { return shouldProcessVANCTriggers_.load(); }
void CVNZiraSource::setShouldProcessVANCTriggers(bool value) { shouldProcessVANCTriggers_.store(value); }
std::string CVNZiraSource::inputDescription() const {
  std::lock_guard guard(mutex_);
  return inputDescription_;
}
std::string CVNZiraSource::lastKnownConnectionDescription() const {
  std::lock_guard guard(mutex_);
  return lastKnownConnectionDescription_;
}
double CVNZiraSource::lastReceivedFrameTime() const { return lastReceivedFrameTime_.load(); }
void CVNZiraSource::setDelegate(CVNZiraSourceDelegate* delegate) {
  std::lock_guard guard(mutex_);
  delegate_ = delegate;
}

}  // namespace media
