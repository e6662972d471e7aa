/*
 * Keeps the open playlists in entries_, pairing each document with its window, and runs opening,
 * saving, reverting and closing around that list. New and opened documents go through addDocument,
 * which asks the factory for a window before it stores an entry. Front order comes from a growing
 * stamp, while entries_ itself keeps opening order. Both save commands write through
 * writeDocument, and the quit check puts shouldCloseDocument to one document after another.
 * Factory, panels, defaults and handlers are installed from outside and tested before use, so a
 * missing one turns its feature off.
 */
#include "app/shell/PlaylistDocumentController.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/playlist/PlaylistDocumentFormat.h"

namespace app {

PlaylistDocumentController::PlaylistDocumentController() = default;

PlaylistDocumentController::DocumentPtr PlaylistDocumentController::makeUntitledDocument() const {
  auto document = std::make_shared<nodes::VideoPlaylistDocument>();
  document->setDataSource(dataSource_);
  return document;
}

platform::Error PlaylistDocumentController::windowError(PlaylistDocumentControllerError code) const {
  const char* reason = code == PlaylistDocumentControllerError::WindowNotAvailable
                           ? "Playlist windows are not available in this build."
                           : "The playlist window could not be made.";
  return foundation::CVNAlertUtilities::errorWithCode(static_cast<std::int32_t>(code),
                                                      std::string("The playlist could not be opened."), reason);
}

// The document must not be null. The factory runs before the entry exists, so a window that looks
// itself up while being made finds nothing.
platform::Result<PlaylistDocumentController::WindowPtr> PlaylistDocumentController::addDocument(
    const DocumentPtr& document) {
  if (!windowFactory_) {
    notice_.note();
    return windowError(PlaylistDocumentControllerError::WindowNotAvailable);
  }
  WindowPtr window = windowFactory_(document);
  if (!window) return windowError(PlaylistDocumentControllerError::WindowNotMade);
  // Taken before the entry is added, so the new document does not count itself; 0 marks a document
  // that came from a file.
  const int untitledNumber = document->fileURL() ? 0 : nextUntitledNumber();
  entries_.push_back(Entry{document, window, nextFrontStamp_++, untitledNumber});
  // Must follow push_back: displayName finds the number through the entry and would otherwise
  // answer plain "Untitled".
  if (untitledNumber > 0) window->setUntitledName(displayName(*document));
  tellDocumentsChanged();
  return window;
}

// A document saved since keeps its old number in its entry, so the file test is what frees it.
// With "Untitled" and "Untitled 2" open, saving the first makes the next new document number 1
// again.
int PlaylistDocumentController::nextUntitledNumber() const {
  int number = 1;
  const auto taken = [this](int n) {
    return std::any_of(entries_.begin(), entries_.end(),
                       [n](const Entry& entry) { return !entry.document->fileURL() && entry.untitledNumber == n; });
  };
  while (taken(number)) ++number;
  return number;
}

platform::Result<PlaylistDocumentController::DocumentPtr> PlaylistDocumentController::newDocument() {
  DocumentPtr document = makeUntitledDocument();
  platform::Result<WindowPtr> window = addDocument(document);
  if (!window.ok()) return window.error();
  (*window)->showWindow();
  return document;
}

platform::Result<PlaylistDocumentController::DocumentPtr> PlaylistDocumentController::openDocumentWithContentsOfURL(
    const std::filesystem::path& path) {
  std::error_code ignored;
  // Resolves links and ".." on both sides of the comparison, so two spellings of one path find the
  // same open document.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ignored);
  for (const Entry& entry : entries_) {
    const auto& url = entry.document->fileURL();
    if (url && std::filesystem::weakly_canonical(*url, ignored) == wanted) {
      // Copied out of the entry because documentBecameFront runs a handler, and a handler that
      // changes the list would leave the entry reference dangling.
      WindowPtr window = entry.window;
      DocumentPtr document = entry.document;
      documentBecameFront(*document);
      window->showWindow();
      return document;
    }
  }
  // A document that cannot be read never gets a window (and never saves over
  // the file it failed to read).
  DocumentPtr document = makeUntitledDocument();
  platform::Status read = document->readFromURL(path, nodes::kVideoPlaylistDocumentType);
  if (!read.ok()) return read.error();
  platform::Result<WindowPtr> window = addDocument(document);
  if (!window.ok()) return window.error();
  (*window)->showWindow();
  // Reached only with the window made, so a file that failed to open is not listed. Bringing an
  // already open file forward returns earlier and leaves the recent order alone.
  noteNewRecentDocumentURL(path);
  return document;
}

// Matches by object address, so two documents with equal contents stay distinct.
std::vector<PlaylistDocumentController::Entry>::const_iterator PlaylistDocumentController::find(
    const nodes::VideoPlaylistDocument& document) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& entry) { return entry.document.get() == &document; });
}

// Stamps are handed out in rising order and not reused, so the newest is the highest. A document
// outside the list changes no stamp, but the handler is still told.
void PlaylistDocumentController::documentBecameFront(const nodes::VideoPlaylistDocument& document) {
  for (Entry& entry : entries_) {
    if (entry.document.get() == &document) entry.frontStamp = nextFrontStamp_++;
  }
  if (frontDocumentChanged_) frontDocumentChanged_();
}

void PlaylistDocumentController::closeDocument(const nodes::VideoPlaylistDocument& document) {
  auto found = find(document);
  if (found == entries_.end()) return;
  // The entry's window may be the caller; keep it alive until this returns.
  Entry closing = *found;
  // The entry goes before the handlers run, so they already see the list without this document.
  entries_.erase(found);
  tellDocumentsChanged();
}

void PlaylistDocumentController::closeAllDocuments() {
  // Windows are released after the list is empty, so one that asks the
  // controller about itself while going finds nothing half-removed.
  std::vector<Entry> closing = std::move(entries_);
  // A moved-from vector has no promised contents; clearing it makes the list surely empty before
  // the handlers look at it.
  entries_.clear();
  tellDocumentsChanged();
}

void PlaylistDocumentController::tellDocumentsChanged() const {
  if (documentsChanged_) documentsChanged_();
  if (frontDocumentChanged_) frontDocumentChanged_();
}

// --- Saving, reverting and closing ---

std::string PlaylistDocumentController::displayName(const nodes::VideoPlaylistDocument& document) const {
  const auto& url = document.fileURL();
  if (url) return url->stem().string();
  const auto found = find(document);
  // A document outside the list, such as one not yet added, is named like number 1, without a
  // digit.
  const int number = found == entries_.end() ? 1 : found->untitledNumber;
  return number > 1 ? std::string(kUntitledDocumentName) + " " + std::to_string(number)
                    : std::string(kUntitledDocumentName);
}

// Shared by Save and Save As. It returns false both when the operator declines and when writing
// fails; only the failure shows an error. The recent list is touched after a successful write
// alone.
bool PlaylistDocumentController::writeDocument(const DocumentPtr& document, const std::filesystem::path& path,
                                               nodes::VideoPlaylistDocument::SaveOperation operation) {
  using Document = nodes::VideoPlaylistDocument;
  Document::SaveConfirmation confirmation = Document::SaveConfirmation::NotConfirmed;
  if (document->saveNeedsConfirmation(path)) {
    const std::string message = "The playlist \"" + displayName(*document) +
                                "\" was opened with parts left out. Saving over its file loses them for good.";
    // Any answer but the second button counts as Cancel, so closing the panel some other way does
    // not overwrite the file.
    if (foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle("Save over the file?", message,
                                                                     {"Cancel", "Save Anyway"}) !=
        foundation::kAlertSecondButtonReturn) {
      return false;
    }
    confirmation = Document::SaveConfirmation::Confirmed;
  }
  const platform::Status written =
      document->writeToURL(path, nodes::kVideoPlaylistDocumentType, operation, confirmation);
  if (!written.ok()) {
    foundation::CVNAlertUtilities::presentError(written.error());
    return false;
  }
  noteNewRecentDocumentURL(path);
  return true;
}

bool PlaylistDocumentController::saveDocument(const DocumentPtr& document) {
  if (!document) return false;
  if (!document->fileURL()) return saveDocumentAs(document);
  return writeDocument(document, *document->fileURL(), nodes::VideoPlaylistDocument::SaveOperation::Save);
}

bool PlaylistDocumentController::saveDocumentAs(const DocumentPtr& document) {
  if (!document || !panels_) return false;
  std::optional<std::filesystem::path> path = panels_->askSaveFileName(displayName(*document));
  if (!path || path->empty()) return false;
  // The extension is appended, not exchanged: "show.mov" becomes "show.mov.vzplaylist", and "show"
  // becomes "show.vzplaylist".
  if (path->extension() != std::string(".") + kPlaylistDocumentFileExtension) {
    *path += std::string(".") + kPlaylistDocumentFileExtension;
  }
  // The old IDs must be noted before writeDocument, since saving under a new name replaces them.
  // The rows are held in a list of their own, so index i means the same row before and after the
  // write.
  SavedAsIdentities identities{document->uniqueID(), {}};
  const auto rows = document->playlist();
  std::vector<std::string> formerRowIDs;
  for (const auto& row : rows) formerRowIDs.push_back(row->playbackUniqueID().value_or(""));
  if (!writeDocument(document, *path, nodes::VideoPlaylistDocument::SaveOperation::SaveAs)) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string current = rows[i]->playbackUniqueID().value_or("");
    // Maps old ID to new: a row going from "a" to "b" is stored under "a" with value "b". Rows
    // that had no ID, or kept theirs, are left out.
    if (!formerRowIDs[i].empty() && formerRowIDs[i] != current) identities.playbackUniqueIDs[formerRowIDs[i]] = current;
  }
  // Told only after a successful write, so the window can carry what it keeps under the old IDs
  // over to the new ones.
  if (const WindowPtr window = windowControllerForDocument(*document)) window->documentWasSavedAs(identities);
  return true;
}

bool PlaylistDocumentController::revertDocumentToSaved(const DocumentPtr& document) {
  if (!document || !document->fileURL()) return false;
  // Reverting drops the edits: only when the operator agrees.
  if (document->isDocumentEdited() && (!panels_ || !panels_->askRevertToSaved(displayName(*document)))) return false;
  // Read into a scratch document first, so a file that went bad keeps the edits.
  auto scratch = makeUntitledDocument();
  // This first read serves only as a trial; scratch is dropped afterwards and the document itself
  // reads the file again below.
  if (platform::Status read = scratch->readFromURL(*document->fileURL(), nodes::kVideoPlaylistDocumentType);
      !read.ok()) {
    foundation::CVNAlertUtilities::presentError(read.error());
    return false;
  }
  const std::filesystem::path path = *document->fileURL();
  if (platform::Status read = document->readFromURL(path, nodes::kVideoPlaylistDocumentType); !read.ok()) {
    foundation::CVNAlertUtilities::presentError(read.error());
    return false;
  }
  // The undo steps describe edits to rows that the read has replaced, so they go. Clearing the
  // change count makes the document unedited, and closing it then asks nothing.
  document->undoManager().removeAllActions();
  document->updateChangeCount(nodes::VideoPlaylistDocument::DocumentChange::Cleared);
  // The nodes hold the edited rows: the next start sends the whole playlist.
  document->setDirtyOnNodeA(true);
  document->setDirtyOnNodeB(true);
  if (const WindowPtr window = windowControllerForDocument(*document)) window->documentWasReverted();
  return true;
}

// Only decides; the caller does the closing. Without panels an edited document is refused, because
// nobody can agree to lose the edits.
bool PlaylistDocumentController::shouldCloseDocument(const DocumentPtr& document) {
  if (!document || !document->isDocumentEdited()) return true;
  if (!panels_) return false;
  // Brings the window up first, so the operator sees which playlist the question is about.
  if (const WindowPtr window = windowControllerForDocument(*document)) window->showWindow();
  switch (panels_->askSaveChanges(displayName(*document))) {
    case SaveChangesAnswer::Save:
      // A save that fails, or whose name panel is cancelled, answers false and so keeps the
      // document open.
      return saveDocument(document);
    case SaveChangesAnswer::DontSave:
      return true;
    case SaveChangesAnswer::Cancel:
      return false;
  }
  return false;
}

bool PlaylistDocumentController::reviewUnsavedDocumentsBeforeQuit() {
  // Walks a copy of the list holding shared pointers, so windows coming forward during the
  // questions do not disturb the order. Nothing is closed here: after Don't Save the document is
  // still open and edited, and a later quit asks again.
  for (const DocumentPtr& document : orderedDocuments()) {
    if (!shouldCloseDocument(document)) return false;
  }
  return true;
}

// A missing or malformed list gives an empty result, and entries that are not text are skipped.
// Files that have gone are only left out of the answer; the stored list stays as it is until the
// next note rewrites it.
std::vector<std::filesystem::path> PlaylistDocumentController::recentDocumentURLs() const {
  std::vector<std::filesystem::path> paths;
  if (!defaults_) return paths;
  const platform::Value list = defaults_->objectForKey(kRecentDocumentPathsKey);
  if (const auto* array = list.array()) {
    for (const platform::Value& entry : *array) {
      std::error_code error;
      // With the error code passed in, a path that cannot be examined counts as no file instead of
      // throwing.
      if (const auto* text = entry.string(); text && std::filesystem::is_regular_file(*text, error)) {
        paths.emplace_back(*text);
      }
    }
  }
  return paths;
}

void PlaylistDocumentController::noteNewRecentDocumentURL(const std::filesystem::path& path) {
  if (!defaults_) return;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
  // When the path cannot be resolved it is stored as given.
  const std::string wanted = (error ? path : absolute).string();
  platform::Array list{platform::Value(wanted)};
  for (const std::filesystem::path& known : recentDocumentURLs()) {
    // Skipping the path itself moves a known file to the front: noting C on A, B, C stores C, A,
    // B. The limit includes the new path, so at most nine older ones remain.
    if (known.string() != wanted && list.size() < kRecentDocumentLimit) list.emplace_back(known.string());
  }
  defaults_->setObject(platform::Value(std::move(list)), kRecentDocumentPathsKey);
}

void PlaylistDocumentController::clearRecentDocuments() {
  if (defaults_) defaults_->removeObjectForKey(kRecentDocumentPathsKey);
}

std::vector<PlaylistDocumentController::DocumentPtr> PlaylistDocumentController::documents() const {
  std::vector<DocumentPtr> documents;
  documents.reserve(entries_.size());
  for (const Entry& entry : entries_) documents.push_back(entry.document);
  return documents;
}

// The pointers lead into entries_ and hold only until that list changes, so use them at once. No
// two stamps are equal, which makes the order definite although std::sort is not stable.
std::vector<const PlaylistDocumentController::Entry*> PlaylistDocumentController::entriesFrontToBack() const {
  std::vector<const Entry*> ordered;
  ordered.reserve(entries_.size());
  for (const Entry& entry : entries_) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](const Entry* a, const Entry* b) { return a->frontStamp > b->frontStamp; });
  return ordered;
}

// Hands out shared pointers, so unlike the entry pointers the result stays usable when documents
// leave the list.
std::vector<PlaylistDocumentController::DocumentPtr> PlaylistDocumentController::orderedDocuments() const {
  std::vector<DocumentPtr> documents;
  for (const Entry* entry : entriesFrontToBack()) documents.push_back(entry->document);
  return documents;
}

PlaylistDocumentController::DocumentPtr PlaylistDocumentController::currentDocument() const {
  const auto ordered = entriesFrontToBack();
  return ordered.empty() ? nullptr : ordered.front()->document;
}

// Gives nullptr for a document outside the list, which the callers here test before telling the
// window anything.
PlaylistDocumentController::WindowPtr PlaylistDocumentController::windowControllerForDocument(
    const nodes::VideoPlaylistDocument& document) const {
  auto found = find(document);
  return found == entries_.end() ? nullptr : found->window;
}

}  // namespace app
