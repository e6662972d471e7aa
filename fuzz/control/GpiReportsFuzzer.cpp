// Input reports from a USB GPI box as its transport hands them over: the
// first byte picks the box type, then each report is a transfer result, a
// report ID, a length and that many bytes. The box turns them into input
// changes or refuses them; it never reads past a report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "control/gpi/GPIDeviceController.h"
#include "foundation/log/CVNLogController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/notifications/NotificationCenter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused reports are logged; no log file is written.
  static foundation::CVNLogControllerDelegate quiet;
  foundation::CVNLogController::sharedLogController()->setTechnicalLogFolderPath(std::nullopt);
  foundation::CVNLogController::sharedLogController()->setLogDelegate(&quiet);
  platform::RunLoop::main().attachCurrentThread();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  platform::NotificationCenter center;
  control::GPIDeviceController_Delegate delegate;
  auto box = std::make_shared<control::GPIDeviceController>("fuzz", data[0] % 5, &delegate, &center);
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (rest.size() >= 3) {
    const int result = static_cast<std::int8_t>(rest[0]);
    const std::uint8_t reportId = rest[1];
    const std::size_t length = std::min<std::size_t>(rest[2], rest.size() - 3);
    box->handleInputReport(result, reportId, rest.subspan(3, length));
    rest = rest.subspan(3 + length);
  }
  platform::RunLoop::main().drainReadyTasks();
  return 0;
}
