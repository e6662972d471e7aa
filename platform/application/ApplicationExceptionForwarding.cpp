/*
 * Keeps one process-wide forwarder behind a mutex; the setter replaces it under the lock, and the
 * getter returns a copy, so a caller runs it with the lock already released.
 */
#include "platform/application/ApplicationExceptionForwarding.h"

#include <mutex>

namespace platform {
namespace {

// Function-local, so it is ready even for calls made during static initialisation.
std::mutex& forwarderMutex() {
  static std::mutex mutex;
  return mutex;
}

ApplicationExceptionForwarder& forwarderSlot() {
  // Never destroyed: workers reach it during exit.
  static auto& forwarder = *new ApplicationExceptionForwarder;
  return forwarder;
}

}  // namespace

void setApplicationExceptionForwarder(ApplicationExceptionForwarder forwarder) {
  std::lock_guard lock(forwarderMutex());
  forwarderSlot() = std::move(forwarder);
}

ApplicationExceptionForwarder applicationExceptionForwarder() {
  std::lock_guard lock(forwarderMutex());
  return forwarderSlot();
}

}  // namespace platform
