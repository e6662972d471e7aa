/*
 * Decides whether an escaped exception is dealt with here or travels on, testing and then calling
 * the same local copy of the forwarder.
 */
#include "app/shell/EventExceptionGuard.h"

#include "platform/application/ApplicationExceptionForwarding.h"

namespace app {

bool forwardEscapedException(const std::exception_ptr& exception, CorvaneApplication& application) {
  const platform::ApplicationExceptionForwarder forwarder = platform::applicationExceptionForwarder();
  if (!forwarder) return false;
  forwarder(exception);
  application.reportException(exception);
  return true;
}

}  // namespace app
