/*
 * Keeps one process-wide callback in a mutex-guarded slot that setting overwrites and reporting
 * copies out before calling.
 */
#include "platform/application/ViewControllerAppearance.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

ViewControllerAppearanceHandler& handlerSlot() {
  // Never destroyed: workers reach it during exit.
  static auto& handler = *new ViewControllerAppearanceHandler;
  return handler;
}

}  // namespace

void setViewControllerAppearanceHandler(ViewControllerAppearanceHandler handler) {
  std::lock_guard lock(handlerMutex());
  handlerSlot() = std::move(handler);
}

void reportViewControllerWillAppear(const std::string& className) {
  // The copy lets a handler replace itself without deadlock; a replaced handler may still be
  // running after the setter returns.
  ViewControllerAppearanceHandler handler;
  {
    std::lock_guard lock(handlerMutex());
    handler = handlerSlot();
  }
  // Calling an empty std::function would throw.
  if (handler) handler(className);
}

}  // namespace platform
