/*
 * Registers a decoder for each of the five analytics archive classes under its class name, in the
 * registry that core::DRTLUtility hands out, once per process.
 */
#include "telemetry/services/analytics/DRTLAnalyticsArchiveClasses.h"

#include <mutex>

#include "telemetry/core/Logs/DRTLArchiveClasses.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/analytics/DRTLEventLog.h"

namespace telemetry::analytics {

void registerAnalyticsArchiveClasses() {
  static std::once_flag once;
  // A concurrent second caller waits here until the first has finished, so nobody returns with the
  // registry half filled.
  std::call_once(once, [] {
    platform::KeyedArchiveRegistry& registry = core::DRTLUtility::archiveRegistry();
    registry.registerClass("DRTLEventProperties", core::decoderOf<DRTLEventProperties>());
    registry.registerClass("DRTLLogWithNameAndProperties", core::decoderOf<DRTLLogWithNameAndProperties>());
    registry.registerClass("DRTLPageLog", core::decoderOf<DRTLPageLog>());
    registry.registerClass("DRTLStartSessionLog", core::decoderOf<DRTLStartSessionLog>());
    registry.registerClass("DRTLEventLog", core::decoderOf<DRTLEventLog>());
  });
}

}  // namespace telemetry::analytics
