/*
 * Keeps a sorted list of entries in step with the files of a watched folder and hands them out one
 * at a time. Starting the source starts the watch folder, whose callbacks either rebuild the list
 * or merge changes into it and then tell the delegate. The ticker's position is remembered as the
 * last returned entry and found again by name, so the list may change between calls. One mutex
 * guards the watch folder pointer, the other the list and settings, and the delegate is told of
 * new content with neither held here.
 */
#include "graphics/projects/sources/CVNCGFolderSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "graphics/projects/sources/FolderTextReading.h"
#include "platform/Diagnostics.h"
#include "platform/media/TypeIdentifiers.h"
#include "platform/text/NumberFormatter.h"

namespace graphics::projects {
namespace {

constexpr const char* kFileURLPrefix = "file://";

std::string pathOfURL(const std::string& url) {
  return url.rfind(kFileURLPrefix, 0) == 0 ? url.substr(std::char_traits<char>::length(kFileURLPrefix)) : url;
}

std::string withoutExtension(const std::string& path) {
  // Only the last extension goes: "/a/b.tar.gz" becomes "/a/b.tar".
  return (std::filesystem::path(path).parent_path() / std::filesystem::path(path).stem()).string();
}

// Entries sorted by path without extension; each entry's key is made once.
void sortEntries(items::CVNCGSource::SourceItems& entries) {
  std::vector<std::pair<std::string, std::shared_ptr<items::CVNCGSourceItem>>> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) keyed.emplace_back(withoutExtension(pathOfURL(entry->url().value_or(""))), entry);
  // Being stable, the sort leaves files that differ only in their extension in the order they had.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return platform::localizedStandardCompare(a.first, b.first) < 0; });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}

}  // namespace

std::shared_ptr<CVNCGFolderSource> CVNCGFolderSource::initWithFolderPath(
    std::string path, std::weak_ptr<CVNCGFolderSourceDelegate> delegate, std::vector<std::string> fileTypes) {
  if (fileTypes.empty()) fileTypes = {"public.plain-text"};
  auto source = std::make_shared<CVNCGFolderSource>(ConstructionKey{}, std::move(delegate), std::move(fileTypes));
  // Set after construction, because the watch folder receives this object as its delegate.
  source->mpWatchFolder_ = source->makeWatchFolder(path);
  return source;
}

CVNCGFolderSource::CVNCGFolderSource(ConstructionKey, std::weak_ptr<CVNCGFolderSourceDelegate> delegate,
                                     std::vector<std::string> fileTypes)
    : delegate_(std::move(delegate)), mpFileTypes_(std::move(fileTypes)) {}

// The watch folder holds a plain pointer to this object, so watching is stopped before the members
// are destroyed.
CVNCGFolderSource::~CVNCGFolderSource() {
  std::lock_guard guard(watchFolderMutex_);
  if (mpWatchFolder_) mpWatchFolder_->stopWatching();
}

std::shared_ptr<CVNWatchFolder> CVNCGFolderSource::makeWatchFolder(const std::string& path) {
  // An empty path means no watch folder at all, which is why users of watchFolder() test for null.
  if (path.empty()) return nullptr;
  auto watchFolder = CVNWatchFolder::initWithFolderPath(path, this);
  watchFolder->setDisplayName(kDisplayName);
  return watchFolder;
}

// Returns a copy of the pointer, so a caller can use the folder without the lock and it stays
// alive even if setWatchFolderPath replaces it meanwhile.
std::shared_ptr<CVNWatchFolder> CVNCGFolderSource::watchFolder() const {
  std::lock_guard guard(watchFolderMutex_);
  return mpWatchFolder_;
}

std::string CVNCGFolderSource::watchFolderPath() const {
  const auto watched = watchFolder();
  return watched ? watched->folderPath() : std::string();
}

void CVNCGFolderSource::setWatchFolderPath(const std::string& path) {
  if (path == watchFolderPath()) return;
  // Has to come before the swap: stopSource acts on the current folder, and afterwards it would
  // stop the new one and leave the old one watching. It also drops the old folder's entries and
  // position.
  stopSource();
  {
    std::lock_guard guard(watchFolderMutex_);
    mpWatchFolder_ = makeWatchFolder(path);
  }
  startSource();
}

std::optional<std::string> CVNCGFolderSource::url() const {
  const std::string path = watchFolderPath();
  if (path.empty()) return std::nullopt;
  return kFileURLPrefix + path;
}

std::optional<std::string> CVNCGFolderSource::errorDescription() const {
  std::lock_guard guard(mutex_);
  return errorDescription_;
}

bool CVNCGFolderSource::playContentOnlyOnce() const {
  std::lock_guard guard(mutex_);
  return playContentOnlyOnce_;
}

void CVNCGFolderSource::setPlayContentOnlyOnce(bool once) {
  {
    std::lock_guard guard(mutex_);
    if (playContentOnlyOnce_ == once) return;
    playContentOnlyOnce_ = once;
  }
  // Announced after the lock is released, so observers can read the setting back. The old value
  // must be !once, since an equal value has already returned.
  didChangeValueForKey("playContentOnlyOnce", platform::Value(!once), platform::Value(once));
}

const platform::KeyTable& CVNCGFolderSource::keyTable() const {
  // Built on first use, which the language makes thread-safe, and never deleted, so it remains
  // valid during shutdown.
  static const platform::KeyTable* table = [] {
    auto* keys = new platform::KeyTable();
    platform::KeyDescription once = platform::property("playContentOnlyOnce", &CVNCGFolderSource::playContentOnlyOnce,
                                                       &CVNCGFolderSource::setPlayContentOnlyOnce);
    once.notifiesAutomatically = false;  // the setter announces it
    keys->add(std::move(once));
    return keys;
  }();
  return *table;
}

void CVNCGFolderSource::tellNewContent() {
  if (const auto delegate = delegate_.lock()) delegate->folderSourceHasNewContentAvailable(*this);
}

void CVNCGFolderSource::startSource() {
  const auto watched = watchFolder();
  std::optional<platform::Error> error;
  if (watched && !watched->startWatching(&error) && error) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, error->describe());
  }
  {
    std::lock_guard guard(mutex_);
    // A start without an error clears the description left by an earlier failure.
    errorDescription_ = error ? std::optional<std::string>(error->localizedDescription) : std::nullopt;
  }
  if (contentAvailable()) tellNewContent();
}

void CVNCGFolderSource::stopSource() {
  // Watching ends before the list is emptied; in the other order a change arriving in between
  // could fill it again.
  if (const auto watched = watchFolder()) watched->stopWatching();
  std::lock_guard guard(mutex_);
  sourceItemsLocked().clear();
  mpLastReturnedSourceItem_.reset();
}

// Keeps the entries and forgets only the position, so the next request begins with the first
// entry.
void CVNCGFolderSource::reset() {
  std::lock_guard guard(mutex_);
  mpLastReturnedSourceItem_.reset();
}

std::vector<std::string> CVNCGFolderSource::filteredURLs(const std::vector<std::string>& urls) const {
  std::vector<std::string> passing;
  for (const std::string& url : urls) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link is skipped even when it points to a readable
    // text file.
    if (::lstat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(url.c_str(), R_OK) != 0) continue;
    const auto* type = platform::media::fileTypeForPath(url);
    // Identifiers must be equal, so a more specific kind of text is not accepted for
    // "public.plain-text". A file of unknown type fails whenever types are set.
    if (!mpFileTypes_.empty() &&
        (!type || std::find(mpFileTypes_.begin(), mpFileTypes_.end(), type->identifier) == mpFileTypes_.end())) {
      continue;
    }
    passing.push_back(url);
  }
  return passing;
}

std::shared_ptr<items::CVNCGSourceItem> CVNCGFolderSource::entryForURL(const std::string& url) {
  auto entry = std::make_shared<items::CVNCGSourceItem>();
  // shared_from_this needs an object already owned by a shared_ptr, as initWithFolderPath
  // provides. The file's text is not read here but in nextSourceItem.
  entry->setSource(shared_from_this());
  entry->setTitle(std::filesystem::path(url).stem().string());
  entry->setUrl(kFileURLPrefix + url);
  return entry;
}

// Replaces the whole list but leaves the last returned entry alone, so the ticker carries on from
// its place after a reload.
void CVNCGFolderSource::reloadURLs() {
  const auto watched = watchFolder();
  if (!watched) return;
  SourceItems entries;
  for (const std::string& url : filteredURLs(watched->URLs())) entries.push_back(entryForURL(url));
  sortEntries(entries);
  setSourceItems(std::move(entries));
}

void CVNCGFolderSource::watchFolderDidReloadCurrentURLs(CVNWatchFolder&) {
  reloadURLs();
  tellNewContent();
}

void CVNCGFolderSource::watchFolderAddedURLsUpdatedURLsDeletedURLs(CVNWatchFolder&,
                                                                   const std::vector<std::string>& added,
                                                                   const std::vector<std::string>& updated,
                                                                   const std::vector<std::string>& deleted) {
  std::vector<std::string> appended = filteredURLs(added);
  bool newContent = !appended.empty();
  // With play-once, an edited file counts as new content. Otherwise an edit is not announced, and
  // the new text appears when the entry's turn comes and its file is read.
  if (playContentOnlyOnce()) {
    const std::vector<std::string> changed = filteredURLs(updated);
    newContent = newContent || !changed.empty();
    appended.insert(appended.end(), changed.begin(), changed.end());
  }
  std::set<std::string> gone;
  for (const std::string& url : deleted) gone.insert(kFileURLPrefix + url);
  {
    std::lock_guard guard(mutex_);
    SourceItems& entries = sourceItemsLocked();
    std::set<std::string> known;
    for (const auto& entry : entries) known.insert(entry->url().value_or(""));
    for (const std::string& url : appended) {
      // insert reports false for a URL already listed or repeated in the batch, so each file gets
      // one entry.
      if (known.insert(kFileURLPrefix + url).second) entries.push_back(entryForURL(url));
    }
    // Runs after the additions, so a file reported as both added and deleted ends up absent.
    std::erase_if(entries, [&](const auto& entry) { return gone.count(entry->url().value_or("")) != 0; });
    sortEntries(entries);
  }
  if (newContent) tellNewContent();
}

std::shared_ptr<items::CVNCGSourceItem> CVNCGFolderSource::nextSourceItem(std::optional<platform::Error>* error) {
  std::shared_ptr<items::CVNCGSourceItem> chosen;
  {
    std::lock_guard guard(mutex_);
    const SourceItems& entries = sourceItemsLocked();
    if (mpLastReturnedSourceItem_) {
      const std::string last = withoutExtension(pathOfURL(mpLastReturnedSourceItem_->url().value_or("")));
      // Looks for the first name sorting after the last one, not for the last entry itself, so it
      // works even if that file is gone. With 1, 2, 3 and last 2 it finds 3; after 3 it wraps to
      // 1, or finds nothing with play-once.
      const auto after = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return platform::localizedStandardCompare(withoutExtension(pathOfURL(entry->url().value_or(""))), last) > 0;
      });
      if (after != entries.end()) {
        chosen = *after;
      } else if (!playContentOnlyOnce_ && !entries.empty()) {
        chosen = entries.front();
      }
    } else if (!entries.empty()) {
      chosen = entries.front();
    }
    // The position stays put here, so with play-once a file 4 added after 3 was shown is still
    // found by the next call. No error is set, as running out of entries is not a failure.
    if (!chosen) return nullptr;
    mpLastReturnedSourceItem_ = chosen;
  }
  // Read after the lock is released, so a slow disk does not hold up the other users of the list.
  auto text = readUTF8TextFile(pathOfURL(chosen->url().value_or("")), kMaxTextBytes);
  if (text.ok()) {
    chosen->setString(std::move(*text));
  } else if (error) {
    *error = text.error();
  }
  return chosen;
}

// The level and the show flag are ignored; every message is reported as Info.
void CVNCGFolderSource::logMessage(const std::string& message, int, bool) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, message);
}

}  // namespace graphics::projects
