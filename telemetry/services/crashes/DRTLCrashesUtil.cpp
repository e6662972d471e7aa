/*
 * Hands out the crash service's folder names, making each folder when its name is first asked for.
 */
#include "telemetry/services/crashes/DRTLCrashesUtil.h"

#include <mutex>

#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::crashes {
namespace {

std::string folderMadeOnce(std::once_flag& once, const char* component) {
  // Every accessor passes its own static flag; one shared flag would leave all but the first
  // folder uncreated.
  std::call_once(once, [component] { core::DRTLUtility::createDirectoryForPathComponent(std::string(component)); });
  return component;
}

}  // namespace

std::string DRTLCrashesUtil::crashesDir() {
  static std::once_flag once;
  return folderMadeOnce(once, "crashes");
}

std::string DRTLCrashesUtil::logBufferDir() {
  static std::once_flag once;
  return folderMadeOnce(once, "crasheslogbuffer");
}

std::string DRTLCrashesUtil::wrapperExceptionsDir() {
  static std::once_flag once;
  return folderMadeOnce(once, "crasheswrapperexceptions");
}

}  // namespace telemetry::crashes
