/*
 * Stores wrapper exceptions as archive files and ties the last saved one to the crash report of
 * the process it came from. A wrapper layer saves under the fixed name; correlation later reads
 * that file, removes it, and stores the exception again under the matching report's incident
 * identifier, in both the cache and a file. Lookups by identifier try the cache first and then the
 * disk.
 */
#include "telemetry/services/crashes/exceptions/DRTLWrapperExceptionManager.h"

#include <map>
#include <mutex>

#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/logs/DRTLCrashesArchiveClasses.h"
#include "telemetry/services/crashes/DRTLCrashesUtil.h"

namespace telemetry::crashes {
namespace {

// Guards each access to the cache map; file operations run outside it.
std::mutex cacheMutex;
std::map<std::string, std::shared_ptr<DRTLWrapperException>>& cache() {
  static auto* entries = new std::map<std::string, std::shared_ptr<DRTLWrapperException>>;
  return *entries;
}

std::string pathComponent(const std::string& baseFilename) {
  return DRTLCrashesUtil::wrapperExceptionsDir() + "/" + baseFilename;
}

}  // namespace

void DRTLWrapperExceptionManager::saveWrapperException(const DRTLWrapperException& exception) {
  saveWrapperException(exception, kDRTLLastWrapperExceptionFileName);
}

void DRTLWrapperExceptionManager::saveWrapperException(const DRTLWrapperException& exception,
                                                       const std::string& baseFilename) {
  const auto bytes = core::DRTLUtility::archiveKeyedData(&exception);
  // When archiving fails nothing is written, and the caller is not told.
  if (!bytes) return;
  core::DRTLUtility::createFileAtPathComponent(pathComponent(baseFilename), *bytes, true, true);
}

std::shared_ptr<DRTLWrapperException> DRTLWrapperExceptionManager::loadWrapperExceptionWithBaseFilename(
    const std::string& baseFilename) {
  // An empty or path-like name would name the folder or a file outside it.
  if (baseFilename.empty() || baseFilename.find('/') != std::string::npos) return nullptr;
  const std::string component = pathComponent(baseFilename);
  if (!core::DRTLUtility::fileExistsForPathComponent(component)) return nullptr;
  registerCrashesArchiveClasses();
  auto exception = std::dynamic_pointer_cast<DRTLWrapperException>(
      core::DRTLUtility::unarchiveKeyedData(core::DRTLUtility::loadDataForPathComponent(component)));
  // Null here means the bytes did not unarchive or held an object of another class. Deleting the
  // file keeps later loads from failing on it again.
  if (!exception) {
    DRTLLogError("Could not read exception data stored on disk with file name " + baseFilename);
    core::DRTLUtility::deleteItemForPathComponent(component);
  }
  return exception;
}

void DRTLWrapperExceptionManager::deleteWrapperExceptionWithBaseFilename(const std::string& baseFilename) {
  core::DRTLUtility::deleteItemForPathComponent(pathComponent(baseFilename));
}

void DRTLWrapperExceptionManager::deleteAllWrapperExceptions() {
  core::DRTLUtility::deleteItemForPathComponent(DRTLCrashesUtil::wrapperExceptionsDir());
}

std::shared_ptr<DRTLWrapperException> DRTLWrapperExceptionManager::loadWrapperExceptionWithUUIDString(
    const std::string& uuid) {
  {
    std::lock_guard lock(cacheMutex);
    // A cached exception is still returned after its file has been deleted; a match made in an
    // earlier run is found only through its file.
    if (const auto found = cache().find(uuid); found != cache().end()) return found->second;
  }
  return loadWrapperExceptionWithBaseFilename(uuid);
}

void DRTLWrapperExceptionManager::deleteWrapperExceptionWithUUIDString(const std::string& uuid) {
  deleteWrapperExceptionWithBaseFilename(uuid);
}

void DRTLWrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(
    const std::vector<std::shared_ptr<DRTLErrorReport>>& reports) {
  const auto exception = loadWrapperExceptionWithBaseFilename(kDRTLLastWrapperExceptionFileName);
  if (!exception) return;
  // Removed before matching, so an exception that fits no report is dropped and cannot be tried
  // against the reports of a later start.
  deleteWrapperExceptionWithBaseFilename(kDRTLLastWrapperExceptionFileName);  // read once
  for (const auto& report : reports) {
    // The incident identifier is needed as cache key and file name, so reports without one are
    // passed over. For an exception from process 4312, reports from 4100 and 4312 give the match
    // to the second; an exception without a process id matches none.
    if (!report || !report->incidentIdentifier() || !exception->processId ||
        report->appProcessIdentifier() != *exception->processId) {
      continue;
    }
    {
      std::lock_guard lock(cacheMutex);
      cache()[*report->incidentIdentifier()] = exception;
    }
    // The file copy lets a later run find the exception by the same identifier.
    saveWrapperException(*exception, *report->incidentIdentifier());
    return;
  }
}

}  // namespace telemetry::crashes
