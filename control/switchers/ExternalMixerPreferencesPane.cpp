/*
 * Decides what the pane displays from the user defaults and the state of two switcher controllers.
 * The constructor takes a first copy of the defaults and subscribes to every source; a change then
 * leads to updateConnectionStatus(), updateInputsPopUpButton() or both, which read the current
 * values afresh and push the result to the outlets. A time limit, shared by these paths, turns a
 * long connecting phase into a reported failure. Handlers that mark a new attempt must reset that
 * limit before they redraw.
 */
#include "control/switchers/ExternalMixerPreferencesPane.h"

#include "control/switchers/ATEMDeviceController.h"
#include "control/switchers/TriCasterController.h"

namespace control {

namespace {
// The position here is the slot in strings_, and the accessors rely on it: 0 address, 1 source A,
// 2 source B, 3 brand.
constexpr const char* kStringKeys[] = {kExternalMixerPaneIPAddressKey, kExternalMixerPaneSourceAKey,
                                       kExternalMixerPaneSourceBKey, kExternalMixerPaneBrandKey};
}

// Values are matched to the fields by position. Several have the same type, so a swapped pair
// would still compile.
ExternalMixerSwitchers ExternalMixerSwitchers::of(ATEMDeviceController& atem, TriCasterController& triCaster) {
  return {atem.isConnected(),        atem.isConnecting(),           atem.availableInputs(),
          triCaster.isConnected(),   triCaster.isConnecting(),      atem.connectionErrorString(),
          triCaster.connectionErrorString()};
}

ExternalMixerPreferencesPane::ExternalMixerPreferencesPane(platform::UserDefaults& defaults,
                                                           ExternalMixerSwitchers switchers,
                                                           ExternalMixerPreferencesOutlets& outlets)
    : defaults_(defaults), switchers_(switchers), outlets_(outlets) {
  useExternalMixerToTriggerPlayback_ = defaults_.boolForKey(kExternalMixerPaneTriggerKey);
  // Gives the observers below a baseline to compare with.
  for (std::size_t i = 0; i < std::size(kStringKeys); ++i) strings_[i] = defaults_.stringForKey(kStringKeys[i]);

  observations_.push_back(defaults_.observeKey(kExternalMixerPaneTriggerKey, [this](const auto&, const auto&) {
    const bool use = defaults_.boolForKey(kExternalMixerPaneTriggerKey);
    if (use == useExternalMixerToTriggerPlayback_) return;
    restartConnectingLimit();
    updateConnectionStatus();
    updateInputsPopUpButton();
    // Stored last; the updates above read the defaults, not this copy.
    useExternalMixerToTriggerPlayback_ = use;
  }));
  for (std::size_t i = 0; i < std::size(kStringKeys); ++i) {
    observations_.push_back(defaults_.observeKey(
        kStringKeys[i], [this, i](const auto&, const auto&) { stringDefaultChanged(i, kStringKeys[i]); }));
  }
  auto connectionChanged = [this](bool, bool) {
    restartConnectingLimit();
    updateConnectionStatus();
  };
  for (platform::Observable<bool>* state : {&switchers_.atemIsConnected, &switchers_.atemIsConnecting,
                                            &switchers_.triCasterIsConnected, &switchers_.triCasterIsConnecting}) {
    observations_.push_back(state->observe(connectionChanged));
  }
  // A new error text redraws but leaves the running limit alone.
  for (platform::Observable<std::string>* error :
       {&switchers_.atemConnectionError, &switchers_.triCasterConnectionError}) {
    observations_.push_back(
        error->observe([this](const std::string&, const std::string&) { updateConnectionStatus(); }));
  }
  observations_.push_back(switchers_.atemAvailableInputs.observe(
      [this](const std::vector<ATEMInput>&, const std::vector<ATEMInput>&) { updateInputsPopUpButton(); }));
}

ExternalMixerPreferencesPane::~ExternalMixerPreferencesPane() { connectingLimit_.cancel(); }

// Starts no new wait itself: the next updateConnectionStatus() does so if the switcher is still
// connecting. The flag must be cleared too, or that call would skip the progress display.
void ExternalMixerPreferencesPane::restartConnectingLimit() {
  connectingLimit_.cancel();
  connectingLimit_ = {};
  connectingTooLong_ = false;
}

void ExternalMixerPreferencesPane::stringDefaultChanged(std::size_t slot, const char* key) {
  std::optional<std::string> value = defaults_.stringForKey(key);
  // An unset default and an empty string count as different values here.
  if (value == strings_[slot]) return;
  restartConnectingLimit();
  updateConnectionStatus();
  updateInputsPopUpButton();
  strings_[slot] = std::move(value);
}

void ExternalMixerPreferencesPane::viewDidLoad() {
  updateConnectionStatus();
  updateInputsPopUpButton();
}

void ExternalMixerPreferencesPane::updateConnectionStatus() {
  const std::optional<std::string> brand = defaults_.stringForKey(kExternalMixerPaneBrandKey);
  const bool visible = defaults_.boolForKey(kExternalMixerPaneTriggerKey);
  bool connecting = false;
  bool connected = false;
  std::string failure;
  // With no brand or an unknown one, all three values keep their initial state, which ends in the
  // red image and no text.
  if (brand == "ATEM") {
    connecting = switchers_.atemIsConnecting.get();
    connected = switchers_.atemIsConnected.get();
    failure = switchers_.atemConnectionError.get();
  } else if (brand == "TriCaster") {
    connecting = switchers_.triCasterIsConnecting.get();
    connected = switchers_.triCasterIsConnected.get();
    failure = switchers_.triCasterConnectionError.get();
  }
  // A failed attempt is told at once, while the controller tries again.
  if (connecting && !connectingTooLong_ && failure.empty()) {
    outlets_.showProgress(true, visible);
    outlets_.showStatusImage(kExternalMixerPaneRedImage, false);
    outlets_.showStatusText("");
    // Redraws during the same attempt must not extend the wait: one after 10 s leaves the limit at
    // 15 s from the start.
    if (!connectingLimit_.isPending()) {
      const std::weak_ptr<bool> alive = alive_;
      connectingLimit_ = platform::DispatchQueue::main().after(kExternalMixerConnectingLimit, [this, alive] {
        // Comes before any use of the pane, which may have been destroyed since the task was
        // queued.
        if (alive.expired()) return;
        // Set before the redraw, so that it passes over the progress branch and reports the
        // failure.
        connectingTooLong_ = true;
        updateConnectionStatus();
      });
    }
    return;
  }
  outlets_.showProgress(false, false);
  outlets_.showStatusImage(connected ? kExternalMixerPaneGreenImage : kExternalMixerPaneRedImage, visible);
  // Testing brand here is what allows *brand to be read below.
  const bool failed = brand && !connected && (!failure.empty() || connectingTooLong_);
  outlets_.showStatusText(visible && failed ? unreachableText(*brand, failure) : "");
}

std::string ExternalMixerPreferencesPane::unreachableText(const std::string& brand, const std::string& failure) const {
  const std::string address = defaults_.stringForKey(kExternalMixerPaneIPAddressKey).value_or("");
  // With brand ATEM, no address and no error text this gives "ATEM switcher at (no address) could
  // not be reached: no answer".
  return brand + " switcher at " + (address.empty() ? "(no address)" : address) +
         " could not be reached: " + (failure.empty() ? "no answer" : failure);
}

void ExternalMixerPreferencesPane::updateInputsPopUpButton() {
  std::vector<ExternalMixerSourceItem> items;
  if (defaults_.stringForKey(kExternalMixerPaneBrandKey) == "ATEM") {
    for (const ATEMInput& input : switchers_.atemAvailableInputs.get()) {
      if (input.isExternal()) items.push_back({input.name, input.identifier});
    }
  }
  // Called with an empty list as well, so that items of an earlier brand leave the menus.
  outlets_.setSourceMenuItems(items);
}

}  // namespace control
