#pragma once
// What a watch folder tells its owner. Every call but logMessage has an empty
// default. Calls come from the watch folder's queue (scans and checks).

#include <string>
#include <vector>

namespace graphics::projects {

class CVNWatchFolder;

class CVNWatchFolderDelegate {
 public:
  virtual ~CVNWatchFolderDelegate() = default;
  virtual void logMessage(const std::string& message, int level, bool show) = 0;
  // The first inventory after startWatching is in place.
  virtual void watchFolderDidReloadCurrentURLs(CVNWatchFolder&) {}
  // The folder is gone after a scan or a check.
  virtual void watchFolderBecameUnreachable(CVNWatchFolder&) {}
  virtual void watchFolderFileAddedAtURL(CVNWatchFolder&, const std::string& /*url*/, bool /*isDirectory*/) {}
  virtual void watchFolderFileUpdatedAtURL(CVNWatchFolder&, const std::string& /*url*/, bool /*isDirectory*/) {}
  virtual void watchFolderFileRemovedAtURL(CVNWatchFolder&, const std::string& /*url*/, bool /*isDirectory*/) {}
  // The end of a check with at least one change.
  virtual void watchFolderAddedURLsUpdatedURLsDeletedURLs(CVNWatchFolder&, const std::vector<std::string>& /*added*/,
                           const std::vector<std::string>& /*updated*/, const std::vector<std::string>& /*deleted*/) {}
  // A scan could not read `url`; false stops the scan.
  virtual bool shouldContinueFileEnumerationForWatchFolder(CVNWatchFolder&, const std::string& /*error*/, const std::string& /*url*/) {
    return true;
  }
};

}  // namespace graphics::projects
