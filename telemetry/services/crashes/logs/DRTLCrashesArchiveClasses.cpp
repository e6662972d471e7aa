/*
 * Fills the shared archive registry with a decoder for each crash record and log class, once per
 * process, so that archived objects can be rebuilt by class name.
 */
#include "telemetry/services/crashes/logs/DRTLCrashesArchiveClasses.h"

#include <mutex>

#include "telemetry/core/Logs/DRTLArchiveClasses.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/logs/DRTLAppleErrorLog.h"
#include "telemetry/services/crashes/logs/DRTLErrorAttachmentLog.h"
#include "telemetry/services/crashes/logs/DRTLHandledErrorLog.h"
#include "telemetry/services/crashes/exceptions/DRTLWrapperException.h"

namespace telemetry::crashes {

void registerCrashesArchiveClasses() {
  static std::once_flag once;
  // Concurrent callers wait until the first one has finished, so none returns with a half-filled
  // registry. If the registration throws, the next call tries again.
  std::call_once(once, [] {
    platform::KeyedArchiveRegistry& registry = core::DRTLUtility::archiveRegistry();
    // The name must equal what the class's className() returns, as for DRTLStackFrame here;
    // renaming one without the other breaks reading.
    registry.registerClass("DRTLStackFrame", core::decoderOf<DRTLStackFrame>());
    registry.registerClass("DRTLException", core::decoderOf<DRTLException>());
    registry.registerClass("DRTLThread", core::decoderOf<DRTLThread>());
    registry.registerClass("DRTLBinary", core::decoderOf<DRTLBinary>());
    registry.registerClass("DRTLAbstractErrorLog", core::decoderOf<DRTLAbstractErrorLog>());
    registry.registerClass("DRTLAppleErrorLog", core::decoderOf<DRTLAppleErrorLog>());
    registry.registerClass("DRTLHandledErrorLog", core::decoderOf<DRTLHandledErrorLog>());
    registry.registerClass("DRTLErrorAttachmentLog", core::decoderOf<DRTLErrorAttachmentLog>());
    registry.registerClass("DRTLWrapperException", core::decoderOf<DRTLWrapperException>());
  });
}

}  // namespace telemetry::crashes
