/*
 * Keeps the list of attached GPI boxes and announces their input and output changes and their
 * removal as notifications on the main thread. The watcher reports a box one interface at a time;
 * deviceAdded gathers interfaces with the same serial number into one GPIDeviceController, which
 * reports back here as its delegate. An interface that goes or a box that fails takes the whole
 * box off the list. mutex_ guards that list and is released before a box is closed or a
 * notification posted.
 */
#include "control/gpi/CVNTrelvaneController.h"

#include <algorithm>

#include "control/gpi/UsbGPIBoxWatcher.h"
#include "platform/notifications/NotificationCenter.h"

namespace control {
void CVNTrelvaneController::postChange(const char* name, const char* indexKey, const std::string& serialNumber,
                                       std::int32_t index, bool state) {
  platform::Notification notification;
  notification.name = name;
  // Input and output changes differ in the notification's name and in the key that holds the
  // index; the serial number and the new state use the same keys in both.
  notification.object = platform::Value(platform::Dictionary{{kTrelvaneDeviceSerialKey, platform::Value(serialNumber)},
                                                             {indexKey, platform::Value(index)},
                                                             {kTrelvaneNewStateKey, platform::Value(state)}});
  center_.postOnMainThread(std::move(notification));
}

std::int32_t trelvaneDeviceTypeForProduct(std::uint16_t productID) {
  if (productID == 0x1503) return 2;
  if (productID == 0x1506) return 3;
  // An unknown product is not refused but treated as type 1.
  return 1;
}

CVNTrelvaneController& CVNTrelvaneController::sharedController() {
  // Allocated and not deleted, so its destructor does not run at program exit, when other static
  // objects may already be gone.
  static CVNTrelvaneController* controller = new CVNTrelvaneController(std::make_unique<UsbGPIBoxWatcher>());
  return *controller;
}

CVNTrelvaneController::CVNTrelvaneController(std::unique_ptr<GPIBoxWatcher> watcher, platform::NotificationCenter* center)
    : center_(center ? *center : platform::NotificationCenter::defaultCenter()), watcher_(std::move(watcher)) {
  GPIBoxWatcher::Events events;
  events.added = [this](std::shared_ptr<GPITransport> interface, std::int32_t type, std::string serialNumber) {
    deviceAdded(std::move(interface), type, serialNumber);
  };
  events.removed = [this](const GPITransport* interface) { deviceRemoved(interface); };
  // Started last, because the callbacks use this object and may come as soon as the watcher runs.
  watcher_->start(std::move(events));
}

CVNTrelvaneController::~CVNTrelvaneController() {
  std::vector<std::shared_ptr<GPIDeviceController>> devices;
  {
    std::lock_guard guard(mutex_);
    devices.swap(devices_);
  }
  // The delegate is cleared before close(), so a box that fails while closing does not call into a
  // controller being destroyed. No disconnect notification is posted on this path.
  for (const auto& device : devices) {
    device->setDelegate(nullptr);
    device->close();
  }
  // The boxes' interfaces are closed before the watcher that serves them stops.
  watcher_.reset();
}

// Returns a copy, so the caller can walk it without the lock; a box in it may since have been
// removed and closed.
std::vector<std::shared_ptr<GPIDeviceController>> CVNTrelvaneController::devices() const {
  std::lock_guard guard(mutex_);
  return devices_;
}

// An index holds just until the list changes: when box 0 goes, box 1 becomes box 0. The serial
// number is the lasting way to find a box.
std::shared_ptr<GPIDeviceController> CVNTrelvaneController::deviceAtIndex(std::size_t index) const {
  std::lock_guard guard(mutex_);
  return index < devices_.size() ? devices_[index] : nullptr;
}

std::shared_ptr<GPIDeviceController> CVNTrelvaneController::deviceWithSerialNumber(
    std::string_view serialNumber) const {
  std::lock_guard guard(mutex_);
  for (const auto& device : devices_) {
    if (device->serialNumber() == serialNumber) return device;
  }
  return nullptr;
}

std::shared_ptr<GPIDeviceController> CVNTrelvaneController::deviceWithDeviceRef(const GPITransport* interface) const {
  // A box with one interface attached may hold null for the other, so a null argument could match
  // it by mistake.
  if (!interface) return nullptr;
  std::lock_guard guard(mutex_);
  for (const auto& device : devices_) {
    if (device->deviceRefForInterface0().get() == interface || device->deviceRefForInterface1().get() == interface) {
      return device;
    }
  }
  return nullptr;
}

void CVNTrelvaneController::deviceAdded(std::shared_ptr<GPITransport> interface, std::int32_t deviceType,
                                        const std::string& serialNumber) {
  // Interfaces are matched by serial number, so empty ones would merge unrelated boxes into one.
  if (!interface || serialNumber.empty()) return;
  std::shared_ptr<GPIDeviceController> device = deviceWithSerialNumber(serialNumber);
  if (!device) {
    // The type given with the first interface stays; the one that comes with the second is not
    // looked at.
    device = std::make_shared<GPIDeviceController>(serialNumber, deviceType, this, &center_);
    std::lock_guard guard(mutex_);
    devices_.push_back(device);
  }
  switch (interface->interfaceNumber()) {
    case 0:
      device->setDeviceRefForInterface0(std::move(interface));
      break;
    case 1:
      device->setDeviceRefForInterface1(std::move(interface));
      break;
    default:
      break;  // not an interface of these boxes: the box stays without it
  }
}

void CVNTrelvaneController::deviceRemoved(const GPITransport* interface) {
  // Losing either interface removes the box. When the other one is reported gone, the lookup finds
  // nothing and no second notification follows.
  if (auto device = deviceWithDeviceRef(interface)) removeDevice(device);
}

void CVNTrelvaneController::GPIDeviceDidFail(GPIDeviceController& device) {
  // Needs the box to be owned by a shared_ptr, as deviceAdded makes it. The new pointer keeps the
  // box alive once the list has let go of it.
  removeDevice(device.shared_from_this());
}

void CVNTrelvaneController::removeDevice(const std::shared_ptr<GPIDeviceController>& device) {
  {
    std::lock_guard guard(mutex_);
    auto found = std::find(devices_.begin(), devices_.end(), device);
    // An unplugged box may both fail and be reported removed; whoever erases it first goes on to
    // close it and post, and the other call ends here.
    if (found == devices_.end()) return;
    devices_.erase(found);
  }
  device->close();
  platform::Notification notification;
  notification.name = kTrelvaneDeviceDidDisconnectNotification;
  notification.sender = device.get();
  notification.object = device;
  center_.postOnMainThread(std::move(notification));
}

// Nothing is compared with an earlier state, so each call posts a notification even if the state
// is unchanged.
void CVNTrelvaneController::GPIDeviceWithSerialNumberInputAtIndex(const std::string& serialNumber,
                                                                  std::int32_t index, bool state) {
  postChange(kTrelvaneDeviceInputDidChangeNotification, kTrelvaneInputIndexKey, serialNumber, index, state);
}

void CVNTrelvaneController::GPIDeviceWithSerialNumberOutputAtIndex(const std::string& serialNumber,
                                                                   std::int32_t index, bool state) {
  postChange(kTrelvaneDeviceOutputDidChangeNotification, kTrelvaneOutputIndexKey, serialNumber, index, state);
}

}  // namespace control
