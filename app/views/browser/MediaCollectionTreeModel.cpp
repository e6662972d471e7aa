/*
 * Presents the collection's node tree to Qt as a table-like tree, and adds a proxy that sorts and
 * searches it. An index carries a raw node pointer, so rows, parents and cell text are all read
 * from the live nodes, which the shared pointers in roots_ and below keep alive. Edits and drags
 * go out through the controller. The proxy works on source indexes and reads the nodes behind them
 * directly.
 */
#include "app/views/browser/MediaCollectionTreeModel.h"

#include <algorithm>

#include <QBrush>
#include <QMimeData>

#include "app/browser/MediaBrowserRowAppearance.h"
#include "app/views/browser/RowTextQColour.h"
#include "foundation/text/NameComparison.h"
#include "nodes/playlist/PlaylistItemPasteboard.h"

namespace app::views {

namespace {

std::string columnIdentifier(int column) {
  const auto& columns = mediaBrowserColumns();
  // An unknown column gives an empty identifier rather than reading outside the table.
  return column >= 0 && column < static_cast<int>(columns.size()) ? columns[static_cast<std::size_t>(column)].identifier
                                                                   : std::string();
}

}  // namespace

const std::vector<MediaBrowserColumn>& mediaBrowserColumns() {
  // Position in this table is the column number. The name has to stay first: editing, dragging,
  // name sorting and the image delegate all rely on column 0. The table is built once, so
  // references to it remain valid.
  static const std::vector<MediaBrowserColumn> columns = {
      {kNameColumn, "Name"},
      {"durationAsString", "Duration"},
      {"startTime", "Start"},
      {"endTime", "End"},
      {"inPointAsString", "In"},
      {"outPointAsString", "Out"},
      {kFinderLabelColumn, "Label"},
      {"clipInfoString", "Info"},
      {"videoCodecDescription", "Codec"},
      {"framesPerSecondAsString", "FPS"},
      {"naturalVideoSize", "Size"},
      {"lastModificationDate", "Modified"},
  };
  return columns;
}

MediaCollectionTreeModel::MediaCollectionTreeModel(browser::MediaBrowserWindowController& controller, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller) {}

void MediaCollectionTreeModel::setRoots(std::vector<browser::MediaCollectionNodePtr> roots) {
  // Existing indexes point at nodes that may be freed when roots_ is replaced, so the swap happens
  // inside a reset, which makes views and the proxy drop them.
  beginResetModel();
  roots_ = std::move(roots);
  endResetModel();
}

// Takes source model indexes only. The proxy's indexes carry a different internal pointer, so they
// have to go through mapToSource() before they come here.
browser::MediaCollectionNode* MediaCollectionTreeModel::nodeAt(const QModelIndex& index) {
  return index.isValid() ? static_cast<browser::MediaCollectionNode*>(index.internalPointer()) : nullptr;
}

const std::vector<browser::MediaCollectionNodePtr>& MediaCollectionTreeModel::siblingsOf(
    const browser::MediaCollectionNode* node) const {
  const auto parent = node->parent();
  // The roots' own parent (the tree root) is not shown.
  if (!parent || std::any_of(roots_.begin(), roots_.end(), [node](const auto& r) { return r.get() == node; })) {
    return roots_;
  }
  // A node that names a parent is taken to be in a parent with a child list, so the pointer is not
  // tested.
  return *parent->children();
}

QModelIndex MediaCollectionTreeModel::indexOfNode(const browser::MediaCollectionNode* node) const {
  if (!node) return {};
  const auto& siblings = siblingsOf(node);
  // The row number is not stored in the node but found by searching its siblings, so the cost
  // grows with the size of the folder. A node missing from the list gives an invalid index.
  const auto found = std::find_if(siblings.begin(), siblings.end(), [node](const auto& s) { return s.get() == node; });
  if (found == siblings.end()) return {};
  return createIndex(static_cast<int>(found - siblings.begin()), 0, const_cast<browser::MediaCollectionNode*>(node));
}

QModelIndex MediaCollectionTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  const browser::MediaCollectionNode* above = nodeAt(parent);
  // An invalid parent means the top level, whose rows are the roots.
  const std::vector<browser::MediaCollectionNodePtr>* children = above ? above->children() : &roots_;
  if (!children || row >= static_cast<int>(children->size())) return {};
  return createIndex(row, column, (*children)[static_cast<std::size_t>(row)].get());
}

QModelIndex MediaCollectionTreeModel::parent(const QModelIndex& child) const {
  const browser::MediaCollectionNode* node = nodeAt(child);
  if (!node) return {};
  // The shown roots report no parent even if their node has one. This has to agree with index(),
  // which places them under the invalid index.
  if (std::any_of(roots_.begin(), roots_.end(), [node](const auto& r) { return r.get() == node; })) return {};
  const auto above = node->parent();
  return above ? indexOfNode(above.get()) : QModelIndex();
}

int MediaCollectionTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children; the other cells of a row report none.
  if (parent.isValid() && parent.column() != 0) return 0;
  const browser::MediaCollectionNode* node = nodeAt(parent);
  return static_cast<int>(node ? node->childrenCount() : roots_.size());
}

int MediaCollectionTreeModel::columnCount(const QModelIndex&) const {
  return static_cast<int>(mediaBrowserColumns().size());
}

// Based on the count, so an empty folder gets no expand arrow.
bool MediaCollectionTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant MediaCollectionTreeModel::data(const QModelIndex& index, int role) const {
  const browser::MediaCollectionNode* node = nodeAt(index);
  if (!node) return {};
  const std::string column = columnIdentifier(index.column());
  switch (role) {
    case Qt::DisplayRole:
    // Sharing one case means the editor opens with exactly the text the cell shows.
    case Qt::EditRole:
      if (column == kFinderLabelColumn) return QString::fromStdString(node->finderLabelName());
      return QString::fromStdString(node->textForColumn(column).value_or(""));
    case Qt::ToolTipRole: {
      const auto tip = browser::toolTipForNode(*node);
      // Rich text made from escaped text: the tip shows exactly the name.
      if (!tip) return {};
      return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(QString::fromStdString(*tip).toHtmlEscaped());
    }
    case Qt::ForegroundRole:
      return QBrush(colourOf(browser::textCellColour(*node, false)));
    default:
      return {};
  }
}

QVariant MediaCollectionTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const auto& columns = mediaBrowserColumns();
  if (section < 0 || section >= static_cast<int>(columns.size())) return {};
  return QString::fromLatin1(columns[static_cast<std::size_t>(section)].title);
}

Qt::ItemFlags MediaCollectionTreeModel::flags(const QModelIndex& index) const {
  const browser::MediaCollectionNode* node = nodeAt(index);
  if (!node) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  // Only a clip's name can be edited. Restricted mode is asked for on each call, so a change takes
  // effect without a model reset.
  if (node->isLeaf() && index.column() == 0 && !controller_.restrictedMode()) flags |= Qt::ItemIsEditable;
  return flags;
}

bool MediaCollectionTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  browser::MediaCollectionNode* node = nodeAt(index);
  if (role != Qt::EditRole || !node || index.column() != 0) return false;
  // If the controller refuses the name, no change is signalled and the cell goes on showing the
  // node's own text.
  if (!controller_.renameNode(node->shared_from_this(), value.toString().toStdString())) return false;
  // Besides repainting the cell, this lets the proxy move the row to its new place in the order.
  emit dataChanged(index, index);
  return true;
}

QStringList MediaCollectionTreeModel::mimeTypes() const {
  return {QString::fromLatin1(nodes::kPlaylistItemsDragInfoType)};
}

QMimeData* MediaCollectionTreeModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<browser::MediaCollectionNodePtr> rows;
  for (const QModelIndex& index : indexes) {
    // The view passes one index per visible column of a selected row. With all twelve columns
    // shown, three rows arrive as 36 indexes and leave as three nodes.
    if (index.column() != 0) continue;
    if (browser::MediaCollectionNode* node = nodeAt(index)) rows.push_back(node->shared_from_this());
  }
  const auto archive = controller_.dragDataForRows(rows);
  // Without data the view starts no drag. Otherwise the caller takes ownership of the returned
  // object.
  if (!archive) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(nodes::kPlaylistItemsDragInfoType), QByteArray::fromStdString(*archive));
  return data;
}

// ---- Sorting and searching ----

MediaCollectionSortFilter::MediaCollectionSortFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  // A folder stays visible if anything below it is accepted, so filterAcceptsRow() has to judge
  // clips alone.
  setRecursiveFilteringEnabled(true);
}

void MediaCollectionSortFilter::setSearchText(const QString& text) {
  searchText_ = text;
  // The proxy cannot see that searchText_ changed, so it has to be told to test the rows again.
  invalidateFilter();
}

bool MediaCollectionSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* a = MediaCollectionTreeModel::nodeAt(left);
  const auto* b = MediaCollectionTreeModel::nodeAt(right);
  if (!a || !b) return false;
  if (left.column() == 0) return foundation::caseInsensitiveCompareWithNumber(a->name(), b->name()) < 0;
  // The other columns compare their displayed text, not numbers, so "100" comes before "25".
  return QSortFilterProxyModel::lessThan(left, right);
}

bool MediaCollectionSortFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (searchText_.isEmpty()) return true;
  const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
  const auto* node = MediaCollectionTreeModel::nodeAt(index);
  // Clips match by display name; folders stay while a clip in them matches.
  if (!node || !node->isLeaf() || !node->playlistItem()) return false;
  return QString::fromStdString(node->playlistItem()->displayName()).contains(searchText_, Qt::CaseInsensitive);
}

}  // namespace app::views
