#pragma once
// CVNCGFolderSource: the data source of a watch-folder ticker. Each readable
// text file of one folder is an entry; entries are ordered by file name the
// way a file browser orders them, and each time the ticker asks for the next
// entry its file is read again (64 KiB at most), so an operator changes the
// ticker by editing, adding or deleting files. A CVNWatchFolder reports the
// folder's changes.
//
// Owned through shared_ptr (the ticker and the project's source list). Any
// thread: the entry list, the last returned entry and the settings are kept
// under the source's lock, which is never held while the watch folder or the
// delegate is called. Watch folder calls come on its queue; its events need
// the main run loop. Entries are unique by URL, so a changed file is never
// queued twice.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graphics/items/text/CVNCGSource.h"
#include "graphics/projects/sources/CVNCGFolderSourceDelegate.h"
#include "graphics/projects/sources/CVNWatchFolder.h"

namespace graphics::projects {

class CVNCGFolderSource final : public items::CVNCGSource, public CVNWatchFolderDelegate {
 public:
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;
  static constexpr const char* kDisplayName = "CG: Folder-Based Source";

  // No types means ["public.plain-text"].
  static std::shared_ptr<CVNCGFolderSource> initWithFolderPath(std::string path,
                                                               std::weak_ptr<CVNCGFolderSourceDelegate> delegate,
                                                               std::vector<std::string> fileTypes = {});
  // The children of a "watchFolderTicker" element: the absolute path when it
  // names a folder, else the relative path from `projectPath`, else the
  // absolute path as written.
  static std::string folderPathFromXMLElement(const pugi::xml_node& element, const std::string& projectPath);
  ~CVNCGFolderSource() override;

  // A different path: stop, watch the new folder, start.
  void setWatchFolderPath(const std::string& path);
  std::string watchFolderPath() const;
  std::optional<std::string> url() const override;
  std::string type() const { return "Folder based"; }
  std::optional<std::string> errorDescription() const override;
  std::optional<std::string> warningDescription() const override { return std::nullopt; }
  const std::set<std::string>& keysForValuesToObserveForUndo() const override {
    static const std::set<std::string> keys{"playContentOnlyOnce"};
    return keys;
  }
  bool playContentOnlyOnce() const;
  void setPlayContentOnlyOnce(bool once) override;
  // The undo key by value, so the project can set it back.
  const platform::KeyTable& keyTable() const override;
  std::shared_ptr<CVNCGFolderSourceDelegate> delegate() const { return delegate_.lock(); }

  void startSource() override;
  void stopSource() override;
  void reset() override;
  // The entry after the one returned last, its file read now; a read error
  // goes to `error` and the entry keeps its previous text.
  std::shared_ptr<items::CVNCGSourceItem> nextSourceItem(std::optional<platform::Error>* error) override;
  // The watch folder's files, filtered and sorted, as the entry list.
  void reloadURLs();
  // Regular, readable files of one of the types.
  std::vector<std::string> filteredURLs(const std::vector<std::string>& urls) const;

  pugi::xml_node XMLElement(pugi::xml_node parent) const override;
  std::optional<platform::Dictionary> dictionaryRepresentation() const override;
  // "watchFolderPath" must be a string naming a folder inside the project
  // package or one of the "graphicsMediaFolders" folders.
  void removeAppliableValuesFromRESTDictionary(platform::Dictionary& dictionary,
                                               std::string& errorString) const override;
  void applyValuesFromRESTDictionary(const platform::Dictionary& dictionary) override;

  void logMessage(const std::string& message, int level, bool show) override;
  void watchFolderDidReloadCurrentURLs(CVNWatchFolder& watchFolder) override;
  void watchFolderAddedURLsUpdatedURLsDeletedURLs(CVNWatchFolder& watchFolder, const std::vector<std::string>& added,
                                                  const std::vector<std::string>& updated,
                                                  const std::vector<std::string>& deleted) override;

 private:
  struct ConstructionKey {};

 public:
  CVNCGFolderSource(ConstructionKey, std::weak_ptr<CVNCGFolderSourceDelegate> delegate,
                    std::vector<std::string> fileTypes);

 private:
  std::shared_ptr<CVNWatchFolder> watchFolder() const;
  std::shared_ptr<CVNWatchFolder> makeWatchFolder(const std::string& path);
  std::shared_ptr<items::CVNCGSourceItem> entryForURL(const std::string& url);
  bool isAllowedWatchFolderPath(const std::string& path) const;
  void tellNewContent();

  const std::weak_ptr<CVNCGFolderSourceDelegate> delegate_;
  const std::vector<std::string> mpFileTypes_;
  mutable std::mutex watchFolderMutex_;
  std::shared_ptr<CVNWatchFolder> mpWatchFolder_;                       // guarded by watchFolderMutex_
  bool playContentOnlyOnce_ = false;                                    // guarded by mutex_
  std::shared_ptr<items::CVNCGSourceItem> mpLastReturnedSourceItem_;    // guarded by mutex_
  std::optional<std::string> errorDescription_;                        // guarded by mutex_
};

}  // namespace graphics::projects
