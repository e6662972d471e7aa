/*
 * Fills a playlist window's own menu bar with the application menus and ties the window to the
 * delegate through three callbacks, which report the front document, answer whether this window's
 * document is the current one, and reveal clips in the media browser.
 */
#include "app/views/shell/PlaylistWindowMenus.h"

#include "app/shell/ApplicationDelegate.h"
#include "app/views/playlist/DraggableTableView.h"
#include "app/views/playlist/PlaylistWindow.h"
#include "app/views/shell/ApplicationMenus.h"

namespace app::views {

void decoratePlaylistWindow(PlaylistWindow& window, const std::shared_ptr<nodes::VideoPlaylistDocument>& document,
                            ApplicationDelegate& delegate) {
  const DraggableTableView* table = window.tableView();
  // The edit actions go by position, so nullptr holds the third place, for which no action is
  // passed.
  MenuOwner owner{&window, document,
                  {table->undoAction(), table->redoAction(), nullptr, table->cutAction(), table->copyAction(),
                   table->pasteAction(), table->deleteAction(), table->selectAllAction()},
                  {}};
  ApplicationMenus::populate(*window.menuBar(), delegate, owner);
  // The clip inspector follows the window the operator works in.
  std::weak_ptr<nodes::VideoPlaylistDocument> weakDocument = document;
  // The callback holds the document weakly, so it does not keep it alive; once the document is
  // gone, becoming key does nothing.
  window.setBecameKeyHandler([&delegate, weakDocument] {
    if (const auto front = weakDocument.lock()) delegate.documentController().documentBecameFront(*front);
  });
  window.setCurrentDocumentQuery([&delegate, weakDocument] {
    return weakDocument.lock() == delegate.currentPlaylistDocument();
  });
  window.setMediaBrowserRevealer([&delegate](const std::vector<std::string>& clipUniqueIDs) {
    delegate.showMediaBrowser();
    if (const auto& browser = delegate.mediaBrowserWindowController()) browser->showClipsWithUniqueIDs(clipUniqueIDs);
  });
}

}  // namespace app::views
