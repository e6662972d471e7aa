/*
 * Builds the four menus into a menu bar and turns their items into calls on the delegate or its
 * document controller. The fixed items are made once, with lambdas that hold the delegate by plain
 * pointer; the submenus and the window list are refilled from the delegate's current data in
 * aboutToShow. Save, Save As and Revert look up their document when triggered, and the menus hold
 * documents only weakly, so they do not keep a closed one alive. The Quit item and the closing of
 * the start window both end in ApplicationMenus::quit.
 */
#include "app/views/shell/ApplicationMenus.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <string>
#include <utility>

#include "app/shell/ApplicationDelegate.h"
#include "app/shell/PlaylistDocumentController.h"
#include "foundation/log/CVNLogController.h"

namespace app::views {
namespace {

// Makes one item and connects it with the action itself as context, so the slot goes away with the
// action. The default NoRole keeps macOS from moving an item to the application menu because of
// its title; Preferences, Quit and About pass their roles explicitly.
template <typename Slot>
QAction* addAction(QMenu& menu, const QString& title, const char* objectName, Slot slot,
                   const QKeySequence& shortcut = {}, QAction::MenuRole role = QAction::NoRole) {
  QAction* action = menu.addAction(title);
  if (objectName) action->setObjectName(objectName);
  action->setShortcut(shortcut);
  action->setMenuRole(role);
  QObject::connect(action, &QAction::triggered, action, slot);
  return action;
}

// Tells a trigger by the action's key from one by its menu item: the key
// reaches the action as a shortcut event just before it triggers.
class ShortcutWatch final : public QObject {
 public:
  using QObject::QObject;
  // An action can be watched only once it exists, while its slot already needs the watch, so the
  // watch is made first and attached afterwards.
  void watch(QAction& action) { action.installEventFilter(this); }
  // Whether the trigger under way came from the key; asks once per trigger.
  bool takeKeyPress() { return std::exchange(keyPressed_, false); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Shortcut) keyPressed_ = true;
    // False lets the event go on to the action, which would not trigger otherwise.
    return false;
  }

 private:
  // Reset by each takeKeyPress, so a menu click after a key press is not taken for the key again.
  bool keyPressed_ = false;
};

// Gives the part of the log line that follows "Quitting" or "Quit", as in "Quitting from the
// menu". Invalid falls through to the neutral wording at the end.
std::string describeQuitRequest(QuitRequest request) {
  switch (request) {
    case QuitRequest::Menu:
      return "from the menu";
    case QuitRequest::Key:
      return "on the key " + QKeySequence(QKeySequence::Quit).toString().toStdString();
    case QuitRequest::StartWindowClosed:
      return "as the start window was closed";
    case QuitRequest::Invalid:
      break;
  }
  return "on request";
}

// Only ever disables: an available item is left as it was made. The callers ask once, while
// populating, so a window that becomes available later does not enable its item.
void markNotAvailable(QAction* action, bool available) {
  if (available) return;
  action->setEnabled(false);
  action->setToolTip(QObject::tr(kNotAvailableToolTip));
}

QMenu* addMenu(QMenuBar& bar, const QString& title) {
  QMenu* menu = bar.addMenu(title);
  // QMenu does not show its actions' tooltips by default; without this the reason for a disabled
  // item and the full path of a recent file would stay hidden.
  menu->setToolTipsVisible(true);
  return menu;
}

// Refills the submenu from the delegate's current items. An item without a node ID stays visible
// but disabled and gets no connection.
void rebuildPlaylistFromNodeMenu(QMenu& menu, ApplicationDelegate& delegate) {
  menu.clear();
  for (const PlaylistFromNodeMenuItem& item : delegate.generateNodeNamesMenuItems()) {
    QAction* action = menu.addAction(QString::fromStdString(item.title));
    if (!item.nodeUniqueID) {
      action->setEnabled(false);  // an item without an action
      continue;
    }
    // Copied for the lambda, since the item it comes from may be gone by the time the action
    // triggers.
    const std::string nodeUniqueID = *item.nodeUniqueID;
    QObject::connect(action, &QAction::triggered, action,
                     [&delegate, nodeUniqueID] { delegate.grabPlaylistFromSelectedNode(nodeUniqueID); });
  }
}

void rebuildOpenRecentMenu(QMenu& menu, ApplicationDelegate& delegate) {
  menu.clear();
  PlaylistDocumentController& documents = delegate.documentController();
  for (const std::filesystem::path& path : documents.recentDocumentURLs()) {
    // Only the file name is the title, so two files of the same name in different folders look
    // alike; the tooltip tells them apart by the full path.
    QAction* action = menu.addAction(QString::fromStdString(path.filename().string()));
    action->setToolTip(QString::fromStdString(path.string()));
    QObject::connect(action, &QAction::triggered, action, [&delegate, path] { delegate.openDocument(path); });
  }
  menu.addSeparator();
  QAction* clear = menu.addAction(QObject::tr("Clear Menu"));
  // With no recent documents the submenu holds just the separator and this disabled item.
  clear->setEnabled(!documents.recentDocumentURLs().empty());
  QObject::connect(clear, &QAction::triggered, clear, [&documents] { documents.clearRecentDocuments(); });
}

// Replaces everything in the Window menu except the fixed items. The separator from the last
// rebuild is not in the fixed list either, so separators do not pile up.
void rebuildWindowList(QMenu& menu, const std::vector<QAction*>& fixed, ApplicationDelegate& delegate) {
  for (QAction* action : menu.actions()) {
    if (std::find(fixed.begin(), fixed.end(), action) == fixed.end()) {
      menu.removeAction(action);
      // removeAction only takes the action out of the menu; the object still has to be deleted,
      // and this leaves that to the event loop.
      action->deleteLater();
    }
  }
  PlaylistDocumentController& documents = delegate.documentController();
  const auto open = documents.documents();
  if (!open.empty()) menu.addSeparator();
  for (const auto& document : open) {
    QAction* action = menu.addAction(QString::fromStdString(documents.displayName(*document)));
    // The item must not keep its document open. If the document has gone by the time of the click,
    // lock() gives null and nothing happens.
    std::weak_ptr<nodes::VideoPlaylistDocument> weak = document;
    QObject::connect(action, &QAction::triggered, action, [&documents, weak] {
      const auto document = weak.lock();
      if (!document) return;
      if (const auto window = documents.windowControllerForDocument(*document)) window->showWindow();
    });
  }
}

// Builds the File menu. New, Open and the application items are the same for every owner; Close
// acts on the owner's window, and Save, Save As and Revert on its document.
void populateFile(QMenuBar& bar, ApplicationDelegate& delegate, const MenuOwner& owner) {
  ApplicationDelegate* target = &delegate;
  PlaylistDocumentController* documents = &delegate.documentController();
  QMenu* file = addMenu(bar, QObject::tr("&File"));
  addAction(*file, QObject::tr("New Playlist"), kNewPlaylistActionName, [target] { target->newDocument(); },
            QKeySequence::New);
  QMenuBar* barPointer = &bar;
  addAction(
      *file, QObject::tr("Open Playlist..."), kOpenPlaylistActionName,
      [target, barPointer] {
        // The bar's window is looked up at the click, so the dialog belongs to the window the bar
        // sits in by then. A cancelled dialog returns an empty path, which opens nothing.
        const QString path = QFileDialog::getOpenFileName(barPointer->window(), QObject::tr("Open Playlist"),
                                                          QString(), ApplicationMenus::playlistFileFilter());
        if (!path.isEmpty()) target->openDocument(path.toStdString());
      },
      QKeySequence::Open);
  QMenu* recent = file->addMenu(QObject::tr("Open Recent"));
  recent->setObjectName(kOpenRecentMenuName);
  recent->setToolTipsVisible(true);
  // Filled once here as well as on each opening, so the submenu has its items before it is first
  // shown.
  rebuildOpenRecentMenu(*recent, delegate);
  QObject::connect(recent, &QMenu::aboutToShow, recent, [recent, target] { rebuildOpenRecentMenu(*recent, *target); });
  QMenu* fromNode = file->addMenu(QObject::tr("Playlist from Node"));
  fromNode->setObjectName(kPlaylistFromNodeMenuName);
  QObject::connect(fromNode, &QMenu::aboutToShow, fromNode,
                   [fromNode, target] { rebuildPlaylistFromNodeMenu(*fromNode, *target); });
  file->addSeparator();

  // The owner's own document, else the one it follows at the moment of use.
  const std::weak_ptr<nodes::VideoPlaylistDocument> own = owner.document;
  const auto follow = owner.followedDocument;
  // The order matters: the owner's own document wins while it lives, and the followed one is asked
  // for only without it. The result can be null, so each user checks it.
  const auto document = [own, follow]() -> std::shared_ptr<nodes::VideoPlaylistDocument> {
    if (auto mine = own.lock()) return mine;
    return follow ? follow() : nullptr;
  };
  // Becomes null when the window is destroyed, which turns Close into a no-op instead of a call on
  // a dead widget.
  QPointer<QWidget> window = owner.window;
  QAction* close = addAction(
      *file, QObject::tr("Close"), kCloseActionName,
      [window] {
        if (window) window->close();
      },
      QKeySequence(Qt::CTRL | Qt::Key_W));
  QAction* save = addAction(
      *file, QObject::tr("Save"), kSaveActionName,
      [documents, document] {
        if (const auto target = document()) documents->saveDocument(target);
      },
      QKeySequence(Qt::CTRL | Qt::Key_S));
  QAction* saveAs = addAction(
      *file, QObject::tr("Save As..."), kSaveAsActionName,
      [documents, document] {
        if (const auto target = document()) documents->saveDocumentAs(target);
      },
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  QAction* revert = addAction(*file, QObject::tr("Revert to Saved"), kRevertActionName, [documents, document] {
    if (const auto target = document()) documents->revertDocumentToSaved(target);
  });
  // True as soon as the owner can follow a document, even if there is none at this moment.
  const bool hasDocument = owner.document || owner.followedDocument;
  for (QAction* action : {save, saveAs, revert}) action->setEnabled(hasDocument);
  close->setEnabled(owner.window != nullptr);
  // Save and Save As stay live for a followed document that may be gone at
  // times: their shortcuts must work once it is back; they do nothing meanwhile.
  QObject::connect(file, &QMenu::aboutToShow, revert, [revert, document] {
    const auto target = document();
    // Revert needs a file to go back to and edits to drop, so an unsaved new document or an
    // unchanged one leaves it disabled. This is worked out anew each time the File menu opens.
    revert->setEnabled(target && target->fileURL() && target->isDocumentEdited());
  });
  file->addSeparator();
  addAction(*file, QObject::tr("Reset Media Database..."), nullptr, [target] { target->resetMediaDatabase(); });
  file->addSeparator();
  QAction* preferences =
      addAction(*file, QObject::tr("Preferences..."), kPreferencesActionName, [target] { target->showPreferences(); },
                QKeySequence(Qt::CTRL | Qt::Key_Comma), QAction::PreferencesRole);
  markNotAvailable(preferences, delegate.hasPreferencesWindow());
  // Owned by the File menu, so it lives as long as the Quit item whose slot uses it.
  auto* quitKey = new ShortcutWatch(file);
  QAction* quit = addAction(
      *file, QObject::tr("Quit %1").arg(QApplication::applicationDisplayName()), kQuitActionName,
      [target, quitKey] { ApplicationMenus::quit(*target, quitKey->takeKeyPress() ? QuitRequest::Key : QuitRequest::Menu); },
      QKeySequence::Quit, QAction::QuitRole);
  quitKey->watch(*quit);
}

// Shows the owner's own edit actions, or a row of disabled standard items when it brings none.
void populateEdit(QMenuBar& bar, const MenuOwner& owner) {
  QMenu* edit = addMenu(bar, QObject::tr("&Edit"));
  if (owner.editActions.empty()) {
    for (const QString& title : {QObject::tr("Undo"), QObject::tr("Redo"), QString(), QObject::tr("Cut"),
                                 QObject::tr("Copy"), QObject::tr("Paste"), QObject::tr("Delete"),
                                 QObject::tr("Select All")}) {
      if (title.isEmpty()) {
        edit->addSeparator();
      } else {
        edit->addAction(title)->setEnabled(false);
      }
    }
    return;
  }
  for (QAction* action : owner.editActions) {
    if (!action) {
      edit->addSeparator();
      continue;
    }
    // The window's menu bar reaches them from any control of the window.
    action->setShortcutContext(Qt::WindowShortcut);
    // Adding an existing action does not pass ownership to the menu; the owner's window keeps it,
    // along with its state and connections.
    edit->addAction(action);
  }
}

void populateWindow(QMenuBar& bar, ApplicationDelegate& delegate) {
  ApplicationDelegate* target = &delegate;
  QMenu* window = addMenu(bar, QObject::tr("&Window"));
  // An item that should survive rebuildWindowList has to be in this list, and added before the
  // connect below, because the lambda takes a copy.
  std::vector<QAction*> fixed;
  fixed.push_back(addAction(*window, QObject::tr("Media Browser"), nullptr, [target] { target->showMediaBrowser(); }));
  markNotAvailable(fixed.back(), delegate.hasMediaBrowserWindow());
  fixed.push_back(addAction(*window, QObject::tr("Clip Inspector"), nullptr, [target] { target->showClipInspector(); },
                            QKeySequence(Qt::CTRL | Qt::Key_I)));
  markNotAvailable(fixed.back(), delegate.hasClipInspectorWindow());
  fixed.push_back(
      addAction(*window, QObject::tr("New Countdown Window"), nullptr, [target] { target->newCountDownWindow(); }));
  markNotAvailable(fixed.back(), delegate.hasCountDownWindow());
  QObject::connect(window, &QMenu::aboutToShow, window,
                   [window, fixed, target] { rebuildWindowList(*window, fixed, *target); });
}

void populateHelp(QMenuBar& bar, ApplicationDelegate& delegate) {
  ApplicationDelegate* target = &delegate;
  QMenu* help = addMenu(bar, QObject::tr("&Help"));
  addAction(*help, QObject::tr("Search Knowledge Base"), nullptr, [target] { target->searchKnowledgeBase(); });
  addAction(*help, QObject::tr("Contact Support..."), nullptr, [target] { target->contactSupport(); });
  help->addSeparator();
  addAction(*help, QObject::tr("About %1").arg(QApplication::applicationDisplayName()), kAboutActionName,
            [target] { target->orderFrontStandardAboutPanel(); }, {}, QAction::AboutRole);
}

}  // namespace

// An extension of "abc" would give "Playlists (*.abc);;All files (*)"; the two semicolons separate
// the filters in Qt's file dialogs.
QString ApplicationMenus::playlistFileFilter() {
  return QObject::tr("Playlists (*.%1);;All files (*)").arg(QString::fromUtf8(kPlaylistDocumentFileExtension));
}

void ApplicationMenus::quit(ApplicationDelegate& delegate, QuitRequest request) {
  // An application that quits at once leaves a line saying why.
  const auto log = foundation::CVNLogController::sharedLogController();
  const std::string how = describeQuitRequest(request);
  log->logMessageWithLevel(2, false, "Quitting " + how);
  // The delegate can refuse, and then the application goes on running with only the log line to
  // show for it.
  if (!delegate.applicationShouldTerminate()) {
    log->logMessageWithLevel(2, false, "Quit " + how + " cancelled: an edited document stays open");
    return;
  }
  // exit(), not quit(): quit() first asks every window to close, and the start
  // window answers a close by asking to quit again, for ever. The questions
  // about edited documents were asked just now.
  QCoreApplication::exit(0);
}

// The order of the calls is the order of the menus in the bar. Calling this twice on the same bar
// would add a second set.
void ApplicationMenus::populate(QMenuBar& menuBar, ApplicationDelegate& delegate, const MenuOwner& owner) {
  populateFile(menuBar, delegate, owner);
  populateEdit(menuBar, owner);
  populateWindow(menuBar, delegate);
  populateHelp(menuBar, delegate);
}

}  // namespace app::views
