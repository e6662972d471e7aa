// The application delegate's side of the production switchers and the GPI
// box: connecting the switcher the defaults name, following changes of those
// defaults, turning switcher tallies and GPI inputs into transport actions of
// the playlist windows, and showing the playback state on the GPI outputs.

#include <algorithm>
#include <any>
#include <array>
#include <limits>

#include "app/shell/ApplicationDelegate.h"
#include "app/shell/RegisteredDefaults.h"
#include "foundation/log/CVNLogController.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/playlist/VideoPlaylistDocument.h"

namespace app {
namespace {

void logTrigger(const char* message) {
  foundation::CVNLogController::sharedLogController()->logMessage(message, std::nullopt, 2, false);
}

// The switcher input number of an identifier ("3"); 0 when it is not a number.
std::int64_t inputNumber(const std::optional<std::string>& identifier) {
  if (!identifier) return 0;
  // std::stoll skips leading blanks and stops at the first character that is no digit, so "3" and
  // "3 SDI" both give 3. Text without a leading number and a number too large for the type both
  // throw, and either one ends as 0.
  try {
    return std::stoll(*identifier);
  } catch (const std::exception&) {
    return 0;
  }
}

// Returns a reference into the dictionary, or to one shared empty value when the key is missing.
// The dictionary must therefore outlive the result; callers keep it in a named variable or read
// the value within the same expression.
const platform::Value& valueForKey(const platform::Dictionary& dictionary, std::string_view key) {
  static const platform::Value kNone;
  auto found = dictionary.find(key);
  return found == dictionary.end() ? kNone : found->second;
}

// The dictionary a GPI box notification carries, or none.
const platform::Dictionary* notificationDictionary(const platform::Notification& notification) {
  // Two payload forms are accepted: a Value wrapping a dictionary, or a bare Dictionary. The
  // pointer form of any_cast answers nullptr for another type instead of throwing. The result
  // points into the notification and is valid only as long as it is.
  if (const auto* value = std::any_cast<platform::Value>(&notification.object)) return value->dictionary();
  return std::any_cast<platform::Dictionary>(&notification.object);
}

}  // namespace

// ---- Switchers ----

void ApplicationDelegate::connectATEMSwitcher() {
  // Input and address are handed over before connect(), so the connection starts from what the
  // defaults hold now. A missing identifier becomes input 0.
  atemDeviceController_.setIndexOfClipPlayerInput(
      inputNumber(defaults_.stringForKey(kExternalMixerVideoSourceIdentifierKey)));
  atemDeviceController_.setSwitcherIPAddress(defaults_.stringForKey(kExternalMixerIPAddressKey).value_or(""));
  atemDeviceController_.connect();
}

void ApplicationDelegate::disconnectATEMSwitcher() { atemDeviceController_.disconnect(); }

void ApplicationDelegate::connectTriCasterSwitcher() {
  // Unlike the ATEM controller, this one takes the identifier as text, so it is passed on without
  // conversion to a number.
  triCasterController_.setIdentifierOfClipPlayingInput(
      defaults_.stringForKey(kExternalMixerVideoSourceIdentifierKey).value_or(""));
  triCasterController_.setSwitcherIPAddress(defaults_.stringForKey(kExternalMixerIPAddressKey).value_or(""));
  triCasterController_.connect();
}

void ApplicationDelegate::disconnectTriCasterSwitcher() { triCasterController_.disconnect(); }

void ApplicationDelegate::observeExternalMixerDefaults() {
  // These four copies are the baseline observeValueForKeyPath compares against. They are taken
  // before observing starts, so the first notification counts as a change only when its value
  // differs from the one read here.
  useExternalMixerToTriggerPlayback_ = defaults_.boolForKey(kUseExternalMixerToTriggerPlaybackKey);
  externalMixerIPAddress_ = defaults_.stringForKey(kExternalMixerIPAddressKey);
  externalMixerVideoSourceIdentifier_ = defaults_.stringForKey(kExternalMixerVideoSourceIdentifierKey);
  externalMixerBrand_ = defaults_.stringForKey(kExternalMixerBrandKey);
  // Dropping the earlier tokens first keeps a second call from piling up a second set of
  // observations.
  externalMixerObservations_.clear();
  for (const char* key : {kUseExternalMixerToTriggerPlaybackKey, kExternalMixerIPAddressKey,
                          kExternalMixerVideoSourceIdentifierKey, kExternalMixerBrandKey}) {
    // The old and new values passed in are ignored; the handler reads the defaults again, because
    // reacting to one key also needs the others, the brand above all.
    externalMixerObservations_.push_back(defaults_.observeKey(
        key, [this, key](const platform::Value&, const platform::Value&) { observeValueForKeyPath(key); }));
  }
}

// Each branch follows one pattern: return when the value equals the one last acted on, adjust the
// switcher of the current brand, then store the new value. With a missing or unknown brand no
// switcher is connected, yet the value is still stored, so later comparisons stay correct.
void ApplicationDelegate::observeValueForKeyPath(std::string_view keyPath) {
  const bool use = defaults_.boolForKey(kUseExternalMixerToTriggerPlaybackKey);
  const std::optional<std::string> brand = defaults_.stringForKey(kExternalMixerBrandKey);
  const std::optional<std::string> address = defaults_.stringForKey(kExternalMixerIPAddressKey);
  const std::optional<std::string> identifier = defaults_.stringForKey(kExternalMixerVideoSourceIdentifierKey);
  const bool isATEM = brand == kExternalMixerBrandATEM;
  const bool isTriCaster = brand == kExternalMixerBrandTriCaster;

  if (keyPath == kUseExternalMixerToTriggerPlaybackKey) {
    if (use == useExternalMixerToTriggerPlayback_) return;
    if (isATEM) {
      if (!use) {
        disconnectATEMSwitcher();
      } else if (!atemDeviceController_.isConnected().get()) {
        connectATEMSwitcher();
      }
    } else if (isTriCaster) {
      if (!use) {
        if (triCasterController_.isConnected().get()) disconnectTriCasterSwitcher();
      } else if (!triCasterController_.isConnected().get()) {
        connectTriCasterSwitcher();
      }
    }
    useExternalMixerToTriggerPlayback_ = use;
  } else if (keyPath == kExternalMixerBrandKey) {
    if (brand == externalMixerBrand_) return;
    // A new brand reconnects whether or not triggering is on. An ATEM switcher
    // that was never asked for is left alone: its log lines would name a
    // switcher the operator did not choose.
    if (atemDeviceController_.shouldBeConnected()) disconnectATEMSwitcher();
    if (triCasterController_.isConnected().get()) disconnectTriCasterSwitcher();
    if (isATEM) {
      connectATEMSwitcher();
    } else if (isTriCaster) {
      connectTriCasterSwitcher();
    }
    externalMixerBrand_ = brand;
  } else if (keyPath == kExternalMixerIPAddressKey) {
    if (address == externalMixerIPAddress_) return;
    if (isATEM) {
      // The address reaches the controller only through the connect method, which reads it from
      // the defaults, so a new address takes a full disconnect and connect, in that order.
      disconnectATEMSwitcher();
      connectATEMSwitcher();
    } else if (isTriCaster) {
      disconnectTriCasterSwitcher();
      connectTriCasterSwitcher();
    }
    externalMixerIPAddress_ = address;
  } else if (keyPath == kExternalMixerVideoSourceIdentifierKey) {
    if (identifier == externalMixerVideoSourceIdentifier_) return;
    if (isATEM) {
      // The watched input is changed in place, without reconnecting: "3" becomes input 3, a
      // missing identifier 0.
      atemDeviceController_.setIndexOfClipPlayerInput(inputNumber(identifier));
    } else if (isTriCaster) {
      triCasterController_.setIdentifierOfClipPlayingInput(identifier.value_or(""));
    }
    externalMixerVideoSourceIdentifier_ = identifier;
  }
}

void ApplicationDelegate::externalMixerTriggered(bool start) {
  // Checked for each trigger because a brand or address change connects the switcher even while
  // triggering is off. Its tallies are then logged by the callers but move no playlist. Otherwise
  // only the front window reacts.
  if (!defaults_.boolForKey(kUseExternalMixerToTriggerPlaybackKey)) return;
  std::shared_ptr<DocumentWindowController> window = frontWindowController();
  if (!window) return;
  if (start) {
    window->externalMixerTriggeredPlaybackStart();
  } else {
    window->externalMixerTriggeredPlaybackStop();
  }
}

void ApplicationDelegate::ATEMTriggeredPlaybackStartForDevice(control::ATEMDeviceController&) {
  logTrigger("ATEM Control - START Playback");
  externalMixerTriggered(true);
}

void ApplicationDelegate::ATEMTriggeredPlaybackStopForDevice(control::ATEMDeviceController&) {
  logTrigger("ATEM Control - STOP Playback");
  externalMixerTriggered(false);
}

void ApplicationDelegate::triCasterTriggeredPlaybackStartForDevice(control::TriCasterController&) {
  logTrigger("TriCaster Control - START Playback");
  externalMixerTriggered(true);
}

void ApplicationDelegate::triCasterTriggeredPlaybackStopForDevice(control::TriCasterController&) {
  logTrigger("TriCaster Control - STOP Playback");
  externalMixerTriggered(false);
}

// ---- GPI box ----

std::shared_ptr<control::GPIDeviceController> ApplicationDelegate::findCurrentTrelvaneDevice() const {
  // The serial number is read on each call, so choosing another box in the defaults takes effect
  // at the next lookup.
  const std::string serial = defaults_.stringForKey(kTrelvaneSerialNumberKey).value_or("");
  return trelvaneController_->deviceWithSerialNumber(serial);
}

bool ApplicationDelegate::switchToNextOpenDocument() {
  if (application_.hasModalWindow()) return false;
  // This is a local copy of the list, so the iterator and `next` below stay valid even if
  // documentBecameFront changes the controller's own order.
  const auto documents = documentController_.documents();
  const auto current = documentController_.currentDocument();
  auto found = std::find(documents.begin(), documents.end(), current);
  if (!current || found == documents.end()) return false;
  ++found;
  // With documents A, B, C and C current, the step runs off the end and wraps to A. A single open
  // document is its own next, and the result is still true.
  const auto& next = found == documents.end() ? documents.front() : *found;
  documentController_.documentBecameFront(*next);
  if (auto window = documentController_.windowControllerForDocument(*next)) window->showWindow();
  return true;
}

// Writes both lines on each call, so the previous state is cleared: 3 sets playing and clears
// paused, 1 or 2 does the reverse, 0 clears both. Nothing happens while the selected box is not
// connected.
void ApplicationDelegate::setTrelvaneTally(std::int32_t status) {
  std::shared_ptr<control::GPIDeviceController> device = findCurrentTrelvaneDevice();
  if (!device) return;
  const bool paused = status == 1 || status == 2;
  const bool playing = status == 3;
  // Stored indexes are 1-based line numbers; 0 (or less) is not assigned.
  const std::int64_t pausedLine = defaults_.integerForKey(kTrelvanePausedOutputIndexKey);
  const std::int64_t playingLine = defaults_.integerForKey(kTrelvanePlayingOutputIndexKey);
  auto isLine = [](std::int64_t line) { return line > 0 && line <= control::GPIDeviceController::kOutputCount; };
  if (isLine(pausedLine)) device->setOutputState(paused, static_cast<std::int32_t>(pausedLine - 1));
  if (isLine(playingLine)) device->setOutputState(playing, static_cast<std::int32_t>(playingLine - 1));
}

void ApplicationDelegate::setTrelvaneToStopped() { setTrelvaneTally(0); }
void ApplicationDelegate::setTrelvaneToPaused() { setTrelvaneTally(1); }
void ApplicationDelegate::setTrelvaneToPlaying() { setTrelvaneTally(3); }

// Playing wins over paused. If A reports "PAUSED" while B was last "PLAYING" in A/B roll, A only
// marks paused and B then returns 3. Without A/B roll node B is not looked at. Cued (2) is folded
// into 1, and no open document gives 0.
std::int32_t ApplicationDelegate::frontPlaylistTallyStatus(const std::string& reportingNode,
                                                          std::string_view reportedStatus) const {
  const auto document = currentPlaylistDocument();
  if (!document) return 0;
  std::vector<std::string> tallyNodes{document->nodeAUniqueID().value_or("")};
  if (document->abRoll()) tallyNodes.push_back(document->nodeBUniqueID().value_or(""));
  bool paused = false;
  for (const std::string& node : tallyNodes) {
    if (node.empty()) continue;
    std::int32_t status = 0;
    // The reporting node's status comes from the notification itself; the other node's is the last
    // one the data source holds.
    if (node == reportingNode) {
      status = statusWithString(reportedStatus);
    } else if (dataSource_) {
      // Kept in a local because valueForKey returns a reference into it. A node without a stored
      // status yields an empty dictionary and counts as stopped.
      const platform::Dictionary reported = dataSource_->nodeControlStatus(node).value_or(platform::Dictionary{});
      status = statusWithString(valueForKey(reported, nodes::kNodeStatusStatusKey).stringOr(""));
    }
    if (status == 3) return 3;
    paused = paused || status == 1 || status == 2;
  }
  return paused ? 1 : 0;
}

void ApplicationDelegate::nodePlaybackStatusChanged(const platform::Notification& notification) {
  const auto* node = std::any_cast<nodes::NodeConnectionPtr>(&notification.object);
  if (!node || !*node || !findCurrentTrelvaneDevice()) return;
  const auto document = currentPlaylistDocument();
  if (!document) return;
  const std::string nodeUniqueID = (*node)->nodeUniqueID();
  // An unassigned node is an empty optional and matches no identifier. A report from node B passes
  // even outside A/B roll, but the tally is then still worked out from node A alone.
  if (nodeUniqueID != document->nodeAUniqueID() && nodeUniqueID != document->nodeBUniqueID()) return;
  // From both nodes: the last report alone would turn the tally off when A
  // stops while B plays.
  setTrelvaneTally(frontPlaylistTallyStatus(
      nodeUniqueID, valueForKey(notification.userInfo, nodes::kNodeStatusStatusKey).stringOr("")));
}

void ApplicationDelegate::updateTrelvaneTally() {
  if (!findCurrentTrelvaneDevice()) return;
  // With no reporting node, both states are read from the data source.
  setTrelvaneTally(frontPlaylistTallyStatus({}, {}));
}

void ApplicationDelegate::TrelvaneDeviceInputDidChange(const platform::Notification& notification) {
  const platform::Dictionary* info = notificationDictionary(notification);
  if (!info) return;
  const platform::Value& serial = valueForKey(*info, control::kTrelvaneDeviceSerialKey);
  // Only the selected box may act. With no serial number saved, the comparison with the empty
  // optional fails and all inputs are ignored.
  if (!serial.isString() || *serial.string() != defaults_.stringForKey(kTrelvaneSerialNumberKey)) return;
  // Acts when an input turns on, not when it turns off, so one press and release triggers once. A
  // missing state counts as off.
  if (!valueForKey(*info, control::kTrelvaneNewStateKey).booleanOr(false)) return;
  const std::optional<std::int64_t> inputIndex = valueForKey(*info, control::kTrelvaneInputIndexKey).integer();
  // Line numbers start at 1; anything lower would match every unassigned action.
  if (!inputIndex || *inputIndex < 0 || *inputIndex == std::numeric_limits<std::int64_t>::max()) return;
  // The box counts inputs from 0 and the defaults from 1: index 2 is compared as 3. The largest
  // index was refused above because adding 1 would overflow.
  const std::int64_t input = *inputIndex + 1;

  // The targets are fixed before any action runs, and the shared pointers keep the windows alive
  // until all actions are done.
  std::vector<std::shared_ptr<DocumentWindowController>> targets;
  if (defaults_.boolForKey(kTrelvaneTriggerAllDocumentsKey)) {
    targets = allWindowControllers();
  } else if (auto front = frontWindowController()) {
    targets.push_back(front);
  }
  using Action = void (DocumentWindowController::*)();
  static const std::array<std::pair<const char*, Action>, 7> kActions{{
      {kTrelvaneCueActionInputIndexKey, &DocumentWindowController::cueButtonPushed},
      {kTrelvanePlayActionInputIndexKey, &DocumentWindowController::playButtonPushed},
      {kTrelvanePauseActionInputIndexKey, &DocumentWindowController::pauseButtonPushed},
      {kTrelvaneSpaceBarActionInputIndexKey, &DocumentWindowController::playButtonPushed},
      {kTrelvaneStopActionInputIndexKey, &DocumentWindowController::stopButtonPushed},
      {kTrelvaneSkipToPreviousActionInputIndexKey, &DocumentWindowController::skipToPreviousButtonPushed},
      {kTrelvaneSkipToNextActionInputIndexKey, &DocumentWindowController::skipToNextButtonPushed},
  }};
  // An input assigned to several actions runs them all in table order, each on every target before
  // the next begins. With cue and play both on 3, all targets are cued before any is played.
  for (const auto& [key, action] : kActions) {
    if (defaults_.integerForKey(key) != input) continue;
    for (const auto& target : targets) ((*target).*action)();
  }
  // Comes last, so actions sharing this input still reach the window that was in front when it
  // changed.
  if (defaults_.integerForKey(kTrelvaneSwitchPlaylistActionInputIndexKey) == input) switchToNextOpenDocument();
}

}  // namespace app
