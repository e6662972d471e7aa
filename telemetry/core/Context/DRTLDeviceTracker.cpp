/*
 * Keeps the current device record and a history, sorted by time, of the records used before, so
 * that a log can be matched to the device as it was at a given moment. A record is rebuilt when
 * the tracker has none yet or the shared upToDate flag is false; each rebuild adds a history entry
 * and saves the list. The wrapper SDK, the country code and the flag belong to the process, not to
 * one tracker. Where both locks are needed, the tracker's mutex_ is taken before the shared mutex,
 * and new code must keep that order.
 */
#include "telemetry/core/Context/DRTLDeviceTracker.h"

#include <algorithm>

#include "platform/application/Bundle.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

constexpr const char* kPastDevicesKey = "PastDevices";

// Process-wide inputs of the record, shared by all trackers.
struct SharedState {
  std::mutex mutex;
  std::shared_ptr<DRTLDeviceTracker> instance;  // guarded by mutex
  std::shared_ptr<DRTLWrapperSdk> wrapperSdk;   // guarded by mutex
  std::optional<std::string> countryCode;       // guarded by mutex
  // False makes the next request for the device build a new record. It is cleared when the wrapper
  // SDK or country code changes, on a refresh request and on reset.
  bool upToDate = false;                        // guarded by mutex
};

SharedState& shared() {
  // Never destroyed: workers reach it during exit.
  static auto& state = *new SharedState;
  return state;
}

std::optional<std::string> noneIfEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Ordering used to find the insert position; an entry without a timestamp counts as the earliest.
bool earlier(const std::shared_ptr<DRTLDeviceHistoryInfo>& entry, platform::Date date) {
  return entry->timestamp.value_or(platform::Date::min()) < date;
}

}  // namespace

std::shared_ptr<DRTLDeviceTracker> DRTLDeviceTracker::sharedInstance() {
  {
    std::lock_guard lock(shared().mutex);
    if (shared().instance) return shared().instance;
  }
  // Built outside the lock: construction reads the shared inputs.
  auto made = std::make_shared<DRTLDeviceTracker>();
  std::lock_guard lock(shared().mutex);
  // Two threads may both have built a tracker; the first to get here wins and the other's is
  // dropped, so both return the same one.
  if (!shared().instance) shared().instance = std::move(made);
  return shared().instance;
}

// Clears the shared inputs along with the instance, but leaves the saved history as it is.
void DRTLDeviceTracker::resetSharedInstance() {
  std::lock_guard lock(shared().mutex);
  shared().instance.reset();
  shared().wrapperSdk.reset();
  shared().countryCode.reset();
  shared().upToDate = false;
}

// Builds nothing itself. The next device() call does, and it adds a history entry even if no value
// has changed.
void DRTLDeviceTracker::refreshDeviceNextTime() {
  std::lock_guard lock(shared().mutex);
  shared().upToDate = false;
}

DRTLDeviceTracker::DRTLDeviceTracker(DRTLDeviceInfoProvider provider) : provider_(std::move(provider)) {
  std::lock_guard lock(mutex_);
  deviceHistory_ = loadHistory<DRTLDeviceHistoryInfo>(kPastDevicesKey);
  // Must come before the sort and the lookups, which dereference the timestamp without checking
  // it.
  std::erase_if(deviceHistory_, [](const auto& entry) { return !entry->device || !entry->timestamp; });
  std::sort(deviceHistory_.begin(), deviceHistory_.end(),
            [](const auto& a, const auto& b) { return *a->timestamp < *b->timestamp; });
  // Building the record now means a new tracker has a current device and a history entry from the
  // start.
  deviceLocked();
}

std::shared_ptr<DRTLDevice> DRTLDeviceTracker::device() {
  std::lock_guard lock(mutex_);
  return deviceLocked();
}

// The caller must hold mutex_, which guards device_ and the history.
std::shared_ptr<DRTLDevice> DRTLDeviceTracker::deviceLocked() {
  {
    std::lock_guard lock(shared().mutex);
    // device_ is tested too because the flag is shared: another tracker may have set it while this
    // one has no record yet. The shared lock ends with this block, since updatedDevice takes it
    // again.
    if (device_ && shared().upToDate) return device_;
  }
  device_ = updatedDevice();
  auto entry = std::make_shared<DRTLDeviceHistoryInfo>(DRTLUtility::now(), device_);
  // The position is searched for rather than assumed to be the end, which keeps the list sorted
  // even if the clock was set back. With entries at 10 and 30, a new one at 20 goes between them.
  auto position = std::lower_bound(deviceHistory_.begin(), deviceHistory_.end(), *entry->timestamp, earlier);
  deviceHistory_.insert(position, entry);
  while (deviceHistory_.size() > kDRTLMaxDevicesHistoryCount) deviceHistory_.erase(deviceHistory_.begin());
  saveHistory(deviceHistory_, kPastDevicesKey);
  return device_;
}

std::shared_ptr<DRTLDevice> DRTLDeviceTracker::updatedDevice() {
  // deviceLocked already holds this mutex when it calls here, so mutex_ has to be of a kind the
  // same thread can lock again.
  std::lock_guard lock(mutex_);
  auto device = std::make_shared<DRTLDevice>();
  device->sdkName = DRTLUtility::sdkName();
  device->sdkVersion = DRTLUtility::sdkVersion();
  device->model = provider_.model();
  device->oemName = provider_.oemName();
  device->osName = provider_.osName();
  device->osVersion = provider_.osVersion();
  device->osBuild = provider_.osBuild();
  device->locale = provider_.locale();
  device->timeZoneOffset = provider_.timeZoneOffsetMinutes();
  device->screenSize = provider_.screenSize();
  // Without a main bundle the application fields stay unset, and DRTLDevice::isValid then fails
  // because appVersion and appBuild are required.
  if (auto bundle = platform::Bundle::main()) {
    device->appVersion = bundle->shortVersionString();
    device->appBuild = bundle->version();
    device->appNamespace = noneIfEmpty(bundle->bundleIdentifier());
  }
  std::lock_guard sharedLock(shared().mutex);
  device->carrierCountry = shared().countryCode;
  if (const auto& wrapper = shared().wrapperSdk) {
    device->wrapperSdkVersion = wrapper->wrapperSdkVersion;
    device->wrapperSdkName = wrapper->wrapperSdkName;
    device->wrapperRuntimeVersion = wrapper->wrapperRuntimeVersion;
    device->ziraUpdateReleaseLabel = wrapper->ziraUpdateReleaseLabel;
    device->ziraUpdateDeploymentKey = wrapper->ziraUpdateDeploymentKey;
    device->ziraUpdatePackageHash = wrapper->ziraUpdatePackageHash;
  }
  // Set under the same lock that covers reading the wrapper and country code, so a change to
  // either made afterwards clears the flag again and is not lost.
  shared().upToDate = true;
  return device;
}

std::shared_ptr<DRTLDevice> DRTLDeviceTracker::deviceForTimestamp(const std::optional<platform::Date>& date) {
  // Under the lock: device(), setWrapperSdk and clearDevices change the history.
  std::lock_guard lock(mutex_);
  if (!date || deviceHistory_.empty()) return deviceLocked();
  // Finds the first entry later than the date; the one before it was current then. With entries at
  // 10, 20 and 30, the dates 20 and 25 both give the entry at 20.
  auto after = std::upper_bound(deviceHistory_.begin(), deviceHistory_.end(), *date,
                                [](platform::Date value, const auto& entry) { return value < *entry->timestamp; });
  // A date before the whole history gets the oldest known device as the nearest match.
  if (after == deviceHistory_.begin()) return deviceHistory_.front()->device;
  return (*std::prev(after))->device;
}

void DRTLDeviceTracker::clearDevices() {
  std::lock_guard lock(mutex_);
  // The newest entry is kept, so later lookups still have a device to return.
  if (deviceHistory_.size() > 1) deviceHistory_.erase(deviceHistory_.begin(), std::prev(deviceHistory_.end()));
  saveHistory(deviceHistory_, kPastDevicesKey);
}

void DRTLDeviceTracker::setWrapperSdk(std::shared_ptr<DRTLWrapperSdk> wrapperSdk) {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard sharedLock(shared().mutex);
    shared().wrapperSdk = std::move(wrapperSdk);
    // The flag must be cleared before deviceLocked runs, or it would return the old record. The
    // inner block also has to end first, because deviceLocked takes the shared lock itself.
    shared().upToDate = false;
  }
  // Drops the newest entry so that the record rebuilt with the new wrapper replaces it instead of
  // adding another.
  if (!deviceHistory_.empty()) deviceHistory_.pop_back();
  deviceLocked();
}

std::shared_ptr<DRTLWrapperSdk> DRTLDeviceTracker::wrapperSdk() const {
  std::lock_guard lock(shared().mutex);
  return shared().wrapperSdk;
}

// Unlike setWrapperSdk, this leaves the history alone and rebuilds nothing; the new code appears
// with the next record built.
void DRTLDeviceTracker::setCountryCode(std::optional<std::string> countryCode) {
  std::lock_guard lock(mutex_);
  std::lock_guard sharedLock(shared().mutex);
  shared().countryCode = std::move(countryCode);
  shared().upToDate = false;
}

std::optional<std::string> DRTLDeviceTracker::countryCode() const {
  std::lock_guard lock(shared().mutex);
  return shared().countryCode;
}

std::vector<std::shared_ptr<DRTLDeviceHistoryInfo>> DRTLDeviceTracker::deviceHistory() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of the list, so the caller can walk it without the lock, but the entries
  // themselves are shared with the tracker.
  return deviceHistory_;
}

}  // namespace telemetry::core
