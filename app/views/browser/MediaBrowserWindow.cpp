/*
 * Joins the controller to the widgets in both directions: view calls update the widgets, and
 * widget signals become controller calls. Nodes reach the tree view through two models, model_
 * holding the node tree and sorted_ ordering and filtering it. Indexes taken from the tree
 * therefore belong to sorted_ and are mapped to the source before a node is read from them.
 * Searching and sorting stay inside sorted_ and do not involve the controller. While reloading_ is
 * set, selection signals are held back from the controller.
 */
#include "app/views/browser/MediaBrowserWindow.h"

#include <algorithm>
#include <sstream>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/views/browser/BrowserCellDelegates.h"
#include "app/views/browser/LiveClipDialog.h"
#include "app/views/browser/MediaCollectionTreeModel.h"
#include "app/views/browser/OfflineClipDialog.h"
#include "app/views/common/ScreenFit.h"
#include "app/views/playlist/NodePopUpButton.h"

namespace app::views {

namespace {

constexpr int kThumbnailWidth = 128;
constexpr int kThumbnailHeight = 72;
constexpr QSize kDefaultSize{760, 480};
constexpr int kChooserMinimumWidth = 160;

}  // namespace

MediaBrowserWindow::MediaBrowserWindow(browser::MediaBrowserWindowController& controller,
                                       platform::UserDefaults& defaults)
    : QWidget(nullptr, Qt::Window),
      controller_(controller),
      defaults_(defaults),
      chooser_(new NodePopUpButton(this)),
      selectedNode_(new QLabel(this)),
      search_(new QLineEdit(this)),
      busy_(new QProgressBar(this)),
      tree_(new QTreeView(this)),
      menuBar_(new QMenuBar(this)),
      model_(new MediaCollectionTreeModel(controller, this)),
      sorted_(new MediaCollectionSortFilter(this)),
      thumbnail_(new QLabel(this)),
      bottomText_(new QLabel(this)),
      contextMenu_(new QMenu(this)),
      offlineDialog_(new OfflineClipDialog(controller, this)),
      liveDialog_(new LiveClipDialog(controller, this)) {
  setWindowTitle(tr("Media Browser"));
  setAcceptDrops(true);
  setWindowKind(*this, app::shell::FirstWindow::MediaBrowser);
  keepOnScreen(*this);
  // Names and counts are shown literally; with automatic format detection, text that looks like
  // markup would be rendered as rich text.
  selectedNode_->setTextFormat(Qt::PlainText);
  bottomText_->setTextFormat(Qt::PlainText);
  search_->setPlaceholderText(tr("Search"));
  search_->setClearButtonEnabled(true);
  // An empty range makes Qt draw a moving bar with no percentage, since no progress figure is
  // available.
  busy_->setRange(0, 0);
  busy_->setMaximumWidth(60);
  busy_->hide();
  thumbnail_->setFixedSize(kThumbnailWidth, kThumbnailHeight);
  thumbnail_->setAlignment(Qt::AlignCenter);
  thumbnail_->setStyleSheet(QStringLiteral("background: black;"));

  auto* top = new QHBoxLayout;
  top->addWidget(chooser_);
  top->addWidget(selectedNode_);
  top->addStretch();
  top->addWidget(busy_);
  top->addWidget(search_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(thumbnail_);
  bottom->addWidget(bottomText_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menuBar_);
  layout->addLayout(top);
  layout->addWidget(tree_, 1);
  layout->addLayout(bottom);

  sorted_->setSourceModel(model_);
  // The selection model belongs to the model set here, so the selectionChanged connection further
  // down has to come after this call.
  tree_->setModel(sorted_);
  tree_->setSortingEnabled(true);
  tree_->sortByColumn(0, Qt::AscendingOrder);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setDragEnabled(true);
  // The tree starts drags but takes no drops, so files dropped over it go to the window's own drop
  // handlers.
  tree_->setDragDropMode(QAbstractItemView::DragOnly);
  tree_->setDefaultDropAction(Qt::CopyAction);
  // These triggers only ask for an editor. The model's flags decide whether a cell has one: a
  // clip's name, outside restricted mode.
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // Lets the view measure one row and reuse the height, which holds only while the delegates keep
  // every row equally tall.
  tree_->setUniformRowHeights(true);
  tree_->setItemDelegateForColumn(0, new ImageAndTextCellDelegate(tree_));
  const auto& columns = mediaBrowserColumns();
  // The label column is found by its identifier, so moving it within the column table needs no
  // change here.
  for (std::size_t column = 0; column < columns.size(); ++column) {
    if (std::string_view(columns[column].identifier) == kFinderLabelColumn) {
      tree_->setItemDelegateForColumn(static_cast<int>(column), new FinderLabelCellDelegate(tree_));
    }
  }
  tree_->header()->resizeSection(0, 260);
  tree_->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  buildContextMenu();

  chooser_->setWillPopUpHandler([this] { controller_.popUpButtonWillPopUp(); });
  connect(chooser_, &QComboBox::activated, this,
          [this](int index) { controller_.nodeChooserChose(static_cast<std::size_t>(std::max(index, 0))); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { sorted_->setSearchText(text); });
  // Expansion made in code emits this signal too, so expandMarkedNodes() and the context menu also
  // report here. The handler passes a shared pointer, which the controller may keep beyond the
  // call.
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (auto* node = MediaCollectionTreeModel::nodeAt(sorted_->mapToSource(index))) {
      controller_.itemDidExpand(node->shared_from_this(), true);
    }
  });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (auto* node = MediaCollectionTreeModel::nodeAt(sorted_->mapToSource(index))) {
      controller_.itemDidExpand(node->shared_from_this(), false);
    }
  });
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionDidChange(); });
  connect(tree_, &QWidget::customContextMenuRequested, this, &MediaBrowserWindow::showContextMenu);
  connect(tree_->header(), &QWidget::customContextMenuRequested, this, &MediaBrowserWindow::showHeaderMenu);
  restoreFrame();
}

MediaBrowserWindow::~MediaBrowserWindow() = default;

void MediaBrowserWindow::buildContextMenu() {
  // The order is a contract: showContextMenu() pairs these entries by position with the flags the
  // controller returns. Inserting or moving one means changing ContextMenuItem in the same way.
  const std::vector<std::pair<QString, void (browser::MediaBrowserWindowController::*)()>> items = {
      {tr("Reveal in File Manager"), &browser::MediaBrowserWindowController::revealInFinderAction},
      {tr("Refresh"), &browser::MediaBrowserWindowController::refreshSelectedCollectionNode},
      {tr("New Offline Clip..."), &browser::MediaBrowserWindowController::makeOfflineClipAction},
      {tr("Remove Offline Clip(s)"), &browser::MediaBrowserWindowController::deleteSelectedOfflineCollectionNode},
      {tr("New Live Clip..."), &browser::MediaBrowserWindowController::makeZiraClipAction},
      {tr("Remove Live Clip(s)"), &browser::MediaBrowserWindowController::removeSelectedZiraClip},
      {tr("Duplicate"), &browser::MediaBrowserWindowController::duplicateClip},
      {tr("Rename"), &browser::MediaBrowserWindowController::renameClip},
  };
  for (const auto& [title, action] : items) {
    QAction* item = contextMenu_->addAction(title);
    // The member pointer is copied into the lambda because `items` is gone once this function
    // returns, long before the action is triggered.
    connect(item, &QAction::triggered, this, [this, action = action] { (controller_.*action)(); });
    contextItems_.push_back(item);
  }
  contextMenu_->addSeparator();
  // This entry is not put in contextItems_, so the enabling loop leaves it alone and it works with
  // no node under the pointer.
  connect(contextMenu_->addAction(tr("Refresh All Folders")), &QAction::triggered, this,
          [this] { controller_.forceEnumerationForAllMediaFolder(); });
}

void MediaBrowserWindow::showContextMenu(const QPoint& position) {
  const QModelIndex index = tree_->indexAt(position);
  // A click below the last row gives an invalid index, which maps to a null node; the controller
  // is then asked about no node at all.
  browser::MediaCollectionNode* node = MediaCollectionTreeModel::nodeAt(sorted_->mapToSource(index));
  // Expansion belongs to the index in column 0, so a click in another column of a folder's row is
  // moved there first.
  if (node && !node->isLeaf()) tree_->expand(index.siblingAtColumn(0));
  const browser::ContextMenuEnabling enabling =
      controller_.contextMenuWillOpen(node ? node->shared_from_this() : nullptr);
  for (std::size_t item = 0; item < contextItems_.size(); ++item) {
    // An entry without a value keeps the state it had when the menu was last shown.
    if (enabling[item]) contextItems_[item]->setEnabled(*enabling[item]);
  }
  // popup() returns at once, which works because the menu is a member. The header menu below uses
  // exec(), which blocks, so it can live on the stack.
  contextMenu_->popup(tree_->viewport()->mapToGlobal(position));
}

void MediaBrowserWindow::showHeaderMenu(const QPoint& position) {
  QMenu menu(this);
  for (int column = 0; column < model_->columnCount(); ++column) {
    QAction* item = menu.addAction(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    item->setCheckable(true);
    item->setChecked(!tree_->isColumnHidden(column));
    // Connected after setChecked(), so ticking the visible columns while the menu is being built
    // does not toggle them.
    connect(item, &QAction::toggled, this, [this, column](bool shown) { tree_->setColumnHidden(column, !shown); });
  }
  menu.exec(tree_->header()->mapToGlobal(position));
}

// ---- MediaBrowserView ----

void MediaBrowserWindow::showWindow() {
  show();
  raise();
  activateWindow();
}

void MediaBrowserWindow::showNodeChooser(const browser::NodeChooserState& chooser) {
  std::vector<NodeMenuItem> items;
  for (const auto& item : chooser.items) {
    items.push_back({item.title, item.nodeUniqueID, item.separator, item.enabled, ""});
  }
  chooser_->showItems(items, chooser.selectedIndex);
  // The width is asked for after showItems(), since it depends on the name that is now selected.
  // Short names still get 160 pixels.
  chooser_->setMinimumWidth(std::max(kChooserMinimumWidth, chooser_->widthForSelectedName()));
}

void MediaBrowserWindow::showSelectedNodeName(const std::string& name) {
  selectedNode_->setText(QString::fromStdString(name));
}

QModelIndex MediaBrowserWindow::viewIndexOfNode(const browser::MediaCollectionNode* node) const {
  // A node that the search filters out has a source index but no view index, so the result is
  // invalid and callers have to test for it.
  return sorted_->mapFromSource(model_->indexOfNode(node));
}

// Walks the source model, not the sorted one, and goes down only into folders marked expanded. A
// marked folder inside an unmarked one is therefore not reopened. For rows the search hides, the
// mapped index is invalid and expand() does nothing.
void MediaBrowserWindow::expandMarkedNodes(const QModelIndex& sourceParent) {
  for (int row = 0; row < model_->rowCount(sourceParent); ++row) {
    const QModelIndex index = model_->index(row, 0, sourceParent);
    const browser::MediaCollectionNode* node = MediaCollectionTreeModel::nodeAt(index);
    if (!node || !node->expanded() || node->isLeaf()) continue;
    tree_->expand(sorted_->mapFromSource(index));
    expandMarkedNodes(index);
  }
}

void MediaBrowserWindow::reloadOutline(const std::vector<browser::MediaCollectionNodePtr>& roots,
                                       bool keepScrollPosition) {
  // Scroll position and selection are read before setRoots(), because the model reset wipes both.
  // The shared pointers in `selected` also keep the old nodes alive for the comparison at the end,
  // even if the new tree has dropped them.
  const int scroll = tree_->verticalScrollBar()->value();
  const auto selected = selectedNodes();
  // Without the flag, the controller would hear of the selection as it is rebuilt, halfway through
  // its own reload.
  reloading_ = true;
  model_->setRoots(roots);
  expandMarkedNodes(QModelIndex());
  QItemSelection selection;
  for (const auto& node : selected) {
    const QModelIndex index = viewIndexOfNode(node.get());
    // Nodes that have left the tree or are filtered out drop out of the selection here.
    if (index.isValid()) selection.select(index, index);
  }
  tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  reloading_ = false;
  if (keepScrollPosition) tree_->verticalScrollBar()->setValue(scroll);
  // One report replaces the suppressed ones, and only if the result differs. With A and B selected
  // before, a reload that loses B reports A alone; one that keeps both in the same order stays
  // silent.
  if (selectedNodes() != selected) selectionDidChange();
}

// reloading_ is not set here, so a change of selection made through this call is reported back to
// the controller. An empty list, or one with no shown node, clears the selection.
void MediaBrowserWindow::selectNodes(const std::vector<browser::MediaCollectionNodePtr>& nodes) {
  QItemSelection selection;
  QModelIndex first;
  for (const auto& node : nodes) {
    const QModelIndex index = viewIndexOfNode(node.get());
    if (!index.isValid()) continue;
    // The view scrolls to the first shown node in the caller's order, which need not be the
    // topmost row.
    if (!first.isValid()) first = index;
    selection.select(index, index);
  }
  tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (first.isValid()) tree_->scrollTo(first);
}

void MediaBrowserWindow::showThumbnail(std::shared_ptr<const nodes::RGBAImage> image) {
  // The buffer has to hold four bytes per pixel, for example 128 * 72 * 4 = 36864, or QImage would
  // read past its end. The product is formed in size_t so that large dimensions do not overflow a
  // narrower type.
  if (!image || image->width == 0 || image->height == 0 ||
      image->rgba.size() < std::size_t{image->width} * image->height * 4) {
    thumbnail_->clear();
    return;
  }
  // QImage borrows these bytes without copying them, so `image` has to stay alive until the pixmap
  // is made.
  const QImage picture(image->rgba.data(), static_cast<int>(image->width), static_cast<int>(image->height),
                       static_cast<qsizetype>(image->width) * 4, QImage::Format_RGBA8888);
  // The picture keeps its shape inside the 128 by 72 label: 1920 by 1080 fills it, while 1440 by
  // 1080 becomes 96 by 72 with black at both sides.
  thumbnail_->setPixmap(
      QPixmap::fromImage(picture.scaled(thumbnail_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void MediaBrowserWindow::showClipCount(const std::string& text) { bottomText_->setText(QString::fromStdString(text)); }

void MediaBrowserWindow::showBusy(bool busy) { busy_->setVisible(busy); }

void MediaBrowserWindow::setRestrictedMode(bool restricted) {
  tree_->setSelectionMode(restricted ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
}

void MediaBrowserWindow::beginRenaming(const browser::MediaCollectionNodePtr& node) {
  const QModelIndex index = viewIndexOfNode(node.get());
  if (!index.isValid()) return;
  // The node becomes the current row before its editor opens. The edited text comes back through
  // the model's setData(), which asks the controller to rename.
  tree_->setCurrentIndex(index);
  tree_->edit(index);
}

void MediaBrowserWindow::openOfflineClipSheet(const browser::OfflineClipSheetState& state) {
  offlineDialog_->openWith(state);
}

void MediaBrowserWindow::openLiveClipPanel() { liveDialog_->openEmpty(); }

void MediaBrowserWindow::closeLiveClipPanel() { liveDialog_->closeMade(); }

void MediaBrowserWindow::beep() { QApplication::beep(); }

// ---- Events ----

std::vector<browser::MediaCollectionNodePtr> MediaBrowserWindow::selectedNodes() const {
  QModelIndexList rows = tree_->selectionModel()->selectedRows(0);
  // selectedRows() follows the order of selection, so the rows are sorted by their place on
  // screen. Rows scrolled off the top have negative positions and still sort correctly.
  // reloadOutline() compares two of these lists, so a change of order counts as a change of
  // selection.
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
    return tree_->visualRect(a).top() < tree_->visualRect(b).top();
  });
  std::vector<browser::MediaCollectionNodePtr> nodes;
  for (const QModelIndex& row : rows) {
    if (auto* node = MediaCollectionTreeModel::nodeAt(sorted_->mapToSource(row))) {
      nodes.push_back(node->shared_from_this());
    }
  }
  return nodes;
}

void MediaBrowserWindow::selectionDidChange() {
  if (!reloading_) controller_.outlineSelectionDidChange(selectedNodes());
}

bool MediaBrowserWindow::event(QEvent* event) {
  // The event is observed, not consumed: QWidget still has to handle the activation.
  if (event->type() == QEvent::WindowActivate) controller_.windowDidBecomeKey();
  return QWidget::event(event);
}

void MediaBrowserWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  QWidget::closeEvent(event);
}

void MediaBrowserWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any URL is let in at this stage; dropEvent() sorts out which ones are local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MediaBrowserWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  // Links to remote places have been left out, so the list may be empty. The drop is accepted only
  // if the controller says it used the paths.
  if (controller_.performDropOfPaths(paths)) event->acceptProposedAction();
}

void MediaBrowserWindow::restoreFrame() {
  // The default size is set first, so it is already in place if no usable frame was saved.
  resize(kDefaultSize);
  const auto saved = defaults_.stringForKey(browser::kMediaBrowserFrameAutosaveName);
  int x = 0, y = 0, width = 0, height = 0;
  std::istringstream fields(saved.value_or(""));
  // The saved text is "x y width height", such as "100 80 760 480". Missing text, a failed number
  // or a size of zero or less leads to the default placement. x and y may be negative, as on a
  // screen left of the main one.
  if ((fields >> x >> y >> width >> height) && width > 0 && height > 0) {
    setGeometry(x, y, width, height);
  } else {
    placeWithoutSavedFrame(*this);
  }
}

void MediaBrowserWindow::saveFrame() {
  // geometry() leaves out the title bar, as setGeometry() does, so the window does not creep by
  // the bar's height each time it is saved and restored.
  const QRect frame = geometry();
  std::ostringstream text;
  text << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
  defaults_.setObject(text.str(), browser::kMediaBrowserFrameAutosaveName);
}

}  // namespace app::views
