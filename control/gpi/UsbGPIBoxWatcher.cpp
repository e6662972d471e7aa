/*
 * Turns libusb hot-plug events into two transports per matching box and hands them to the owner's
 * callbacks on the main queue. Each event takes a reference to its device and moves to one serial
 * queue, where arrived() checks, opens and records the box and left() takes it out of the record.
 * Since that queue runs both, an unplug is handled after the arrival that came before it. start()
 * has to fill in the callbacks and the context before it registers for events, and the destructor
 * takes things down in the opposite direction: registration, queue, record.
 */
#include "control/gpi/UsbGPIBoxWatcher.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>

#include "control/gpi/UsbGPITransport.h"
#include "foundation/log/CVNLogController.h"
#include "platform/dispatch/DispatchQueue.h"

namespace control {

// Main-queue tasks reach this through the weak pointer `self`, so one that runs after the watcher
// is gone finds nothing and returns. libusb gets a raw pointer instead, which is why the
// destructor deregisters the callback before anything else.
struct UsbGPIBoxWatcher::State {
  std::shared_ptr<UsbContext> context;
  Events events;  // set once on the main thread before watching starts
  std::weak_ptr<State> self;
  libusb_hotplug_callback_handle hotplug = 0;
  bool watching = false;
  std::mutex mutex;
  std::map<libusb_device*, std::vector<std::shared_ptr<UsbGPITransport>>> boxes;  // guarded by mutex
  // Last member: destroyed first, while the fields its tasks use still exist.
  std::unique_ptr<platform::SerialQueue> queue =
      std::make_unique<platform::SerialQueue>("com.dirarovazovo.GPIBoxes", 1024);

  static int LIBUSB_CALL hotplugEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                      void* userData) {
    auto* state = static_cast<State*>(userData);
    // Opening a device inside libusb's callback is not allowed: do it on the queue.
    libusb_ref_device(device);
    const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    if (!state->queue->async([state, device, arrived] {
          if (arrived) {
            state->arrived(device);
          } else {
            state->left(device);
          }
          libusb_unref_device(device);
        })) {
      // The task that would have dropped the reference will not run, so it is dropped here.
      libusb_unref_device(device);
    }
    return 0;
  }

  void arrived(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) < 0) return;
    // The registration filters by vendor only; the product is checked here, before the device is
    // opened.
    if (descriptor.idVendor != kTrelvaneVendorID ||
        std::find(std::begin(kTrelvaneProductIDs), std::end(kTrelvaneProductIDs), descriptor.idProduct) ==
            std::end(kTrelvaneProductIDs)) {
      return;
    }
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened < 0) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, "Trelvane: Cannot open the GPI box on USB (%s)", libusb_strerror(opened));
      return;
    }
    // From here on the box owns the handle: the early return below closes it through UsbBox's
    // destructor.
    auto box = std::make_shared<UsbBox>(context, handle);
    unsigned char serial[128] = {};
    // A box without a serial number cannot be told apart from another: ignored.
    if (descriptor.iSerialNumber == 0 ||
        libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial, sizeof serial - 1) <= 0) {
      return;
    }
    std::vector<std::shared_ptr<UsbGPITransport>> interfaces{std::make_shared<UsbGPITransport>(box, 0),
                                                             std::make_shared<UsbGPITransport>(box, 1)};
    {
      std::lock_guard guard(mutex);
      // A second reference, held by the map entry until left() or the destructor; the one from
      // hotplugEvent ends with its task. It keeps the device's address from being reused while it
      // is a key.
      libusb_ref_device(device);
      boxes[device] = interfaces;
    }
    const std::int32_t type = trelvaneDeviceTypeForProduct(descriptor.idProduct);
    platform::DispatchQueue::main().async(
        [weak = self, interfaces, type, serialNumber = std::string(reinterpret_cast<char*>(serial))] {
          auto state = weak.lock();
          if (!state || !state->events.added) return;
          for (const auto& interface : interfaces) state->events.added(interface, type, serialNumber);
        });
  }

  void left(libusb_device* device) {
    std::vector<std::shared_ptr<UsbGPITransport>> interfaces;
    {
      std::lock_guard guard(mutex);
      auto found = boxes.find(device);
      // Reached for a device that was never recorded: another product, a failed open or no serial
      // number.
      if (found == boxes.end()) return;
      interfaces = std::move(found->second);
      boxes.erase(found);
      libusb_unref_device(device);
    }
    // The task holds the transports itself, so the raw pointers given to removed() stay valid
    // during the call although the map entry is gone.
    platform::DispatchQueue::main().async([weak = self, interfaces] {
      auto state = weak.lock();
      if (!state || !state->events.removed) return;
      for (const auto& interface : interfaces) state->events.removed(interface.get());
    });
  }
};

UsbGPIBoxWatcher::UsbGPIBoxWatcher() : state_(std::make_shared<State>()) { state_->self = state_; }

UsbGPIBoxWatcher::~UsbGPIBoxWatcher() {
  if (state_->watching) libusb_hotplug_deregister_callback(state_->context->get(), state_->hotplug);
  state_->queue.reset();
  std::lock_guard guard(state_->mutex);
  for (auto& [device, interfaces] : state_->boxes) libusb_unref_device(device);
  state_->boxes.clear();
}

void UsbGPIBoxWatcher::start(Events events) {
  state_->events = std::move(events);
  const auto log = foundation::CVNLogController::sharedLogController();
  std::string problem;
  state_->context = UsbContext::create(problem);
  if (!state_->context) {
    log->logMessageWithLevel(1, false, "Trelvane: No USB access (%s): GPI boxes are not watched", problem.c_str());
    return;
  }
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    log->logMessageWithLevel(1, false, "Trelvane: No USB access (%s): GPI boxes are not watched",
                             "no hot-plug support");
    return;
  }
  // With the ENUMERATE flag, boxes already plugged in are reported as arrivals too, during this
  // call, so the callbacks and the context must be in place by now.
  const int registered = libusb_hotplug_register_callback(
      state_->context->get(),
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_ENUMERATE, kTrelvaneVendorID, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
      &State::hotplugEvent, state_.get(), &state_->hotplug);
  if (registered < 0) {
    log->logMessageWithLevel(1, false, "Trelvane: No USB access (%s): GPI boxes are not watched",
                             libusb_strerror(registered));
    return;
  }
  state_->watching = true;
}

}  // namespace control
