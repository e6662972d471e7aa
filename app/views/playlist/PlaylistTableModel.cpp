/*
 * Presents the playlist's rows to Qt as a flat, one-column table and passes drags and drops on to
 * the window's actions. The row count is cached and changes only in reload(), while names are
 * fetched live for each request. A drag leaves as an archive written by the actions; a drop comes
 * back either as such an archive or as local files. Qt's own drop calls rely on the context last
 * given to setDragContext(), so that must be set before them.
 */
#include "app/views/playlist/PlaylistTableModel.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <limits>
#include <string>

#include "app/views/playlist/PlaylistRowPaintData.h"
#include "foundation/system/PathUtilities.h"

namespace app::views {

namespace {

// Keeps the order and any duplicates of the dropped list. Web addresses and empty paths are
// skipped, so a mixed drop yields just its local files.
std::vector<std::filesystem::path> localFiles(const QMimeData& data) {
  std::vector<std::filesystem::path> files;
  if (!data.hasUrls()) return files;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    files.emplace_back(QFile::encodeName(path).toStdString());
  }
  return files;
}

bool hasRows(const QMimeData& data) { return data.hasFormat(QString::fromLatin1(kPlaylistItemsMimeType)); }

}  // namespace

namespace {

int rowsOf(const PlaylistTableActions& actions) {
  const std::size_t rows = actions.numberOfRows();
  // Qt counts rows in int; a larger count is held at the greatest int, where a plain cast could
  // turn negative.
  return rows > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(rows);
}

}  // namespace

PlaylistTableModel::PlaylistTableModel(PlaylistTableActions& actions, QObject* parent)
    : QAbstractTableModel(parent), actions_(actions), rows_(rowsOf(actions)) {}

void PlaylistTableModel::reload() {
  const int rows = rowsOf(actions_);
  if (rows == rows_) {
    // An empty table has no first or last index to report, so nothing is sent for it.
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0));
    return;
  }
  // rows_ may change only between these two calls; otherwise views would hold indexes that no
  // longer fit the count.
  beginResetModel();
  rows_ = rows;
  endResetModel();
}

// A valid parent is a row, and rows have no children in a flat table.
int PlaylistTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int PlaylistTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant PlaylistTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
  // The item is asked for now but the count dates from the last reload, so a row may have no item
  // any more; it then has no name.
  const auto item = actions_.itemAtRow(static_cast<std::size_t>(index.row()));
  if (!item) return {};
  return QString::fromStdString(foundation::stringByDeletingPathExtension(item->displayName()));
}

Qt::ItemFlags PlaylistTableModel::flags(const QModelIndex& index) const {
  // Only the table itself takes drops, so a drop always lands between rows.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

Qt::DropActions PlaylistTableModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions PlaylistTableModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

QStringList PlaylistTableModel::mimeTypes() const {
  return {QString::fromLatin1(kPlaylistItemsMimeType), QString::fromLatin1(kUriListMimeType)};
}

QMimeData* PlaylistTableModel::mimeData(const QModelIndexList& indexes) const {
  // The set sorts the rows and drops duplicates, so the order of selection does not matter:
  // indexes for rows 5, 2 and 5 give 2 and 5.
  std::set<std::size_t> rows;
  for (const QModelIndex& index : indexes) {
    if (index.isValid() && index.row() >= 0) rows.insert(static_cast<std::size_t>(index.row()));
  }
  if (rows.empty()) return nullptr;
  const std::optional<std::string> archive = actions_.writeRowsForDrag(rows);
  if (!archive) return nullptr;
  // Only the rows carry data; file names are not offered for rows.
  auto* data = new QMimeData;
  // The length is passed explicitly, so an archive with zero bytes in it is carried whole. The
  // caller owns the returned object.
  data->setData(QString::fromLatin1(kPlaylistItemsMimeType),
                QByteArray(archive->data(), static_cast<qsizetype>(archive->size())));
  return data;
}

bool PlaylistTableModel::carriesPlaylistData(const QMimeData* data) {
  return data != nullptr && (hasRows(*data) || !localFiles(*data).empty());
}

void PlaylistTableModel::setDragContext(DropSource source, bool copyOnly) {
  dragSource_ = source;
  dragCopyOnly_ = copyOnly;
}

bool PlaylistTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                         const QModelIndex& parent) const {
  // Qt's proposed action and column play no part: the window decides from the drag's source and
  // its copy-only flag.
  return validateDrop(data, row, parent, dragSource_, dragCopyOnly_) != DropOperation::None;
}

bool PlaylistTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                      const QModelIndex& parent) {
  // By Qt's convention an ignored drop counts as handled, with nothing changed.
  if (action == Qt::IgnoreAction) return true;
  return acceptDrop(data, row, parent, dragSource_, dragCopyOnly_);
}

// Maps Qt's drop position to the window's. With 5 rows, row 2 gives 2 with dropAbove set, while 5
// and -1 both give -1, the place below the last row. A valid parent means the drop is on that row,
// so its own number is used and dropAbove is false.
PlaylistTableModel::DropTarget PlaylistTableModel::dropTarget(int row, const QModelIndex& parent) const {
  if (parent.isValid()) return {parent.row(), false};  // on a row
  const int count = rowCount();
  if (row < 0 || row >= count) return {-1, true};
  return {row, true};
}

DropOperation PlaylistTableModel::validateDrop(const QMimeData* data, int row, const QModelIndex& parent,
                                               DropSource source, bool copyOnly) const {
  if (!carriesPlaylistData(data)) return DropOperation::None;
  const DropTarget target = dropTarget(row, parent);
  return actions_.validateDrop(source, target.row, target.dropAbove, copyOnly);
}

bool PlaylistTableModel::acceptDrop(const QMimeData* data, int row, const QModelIndex& parent, DropSource source,
                                    bool copyOnly) {
  if (!data) return false;
  PlaylistDrop drop;
  drop.source = source;
  drop.copyOnly = copyOnly;
  // Rows win when the data carries both formats: the archive is sent and the files are not even
  // read. Otherwise at least one local file is needed.
  if (hasRows(*data)) {
    const QByteArray bytes = data->data(QString::fromLatin1(kPlaylistItemsMimeType));
    drop.itemsArchive = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  } else {
    drop.files = localFiles(*data);
    if (drop.files.empty()) return false;
  }
  return actions_.acceptDrop(drop, dropTarget(row, parent).row);
}

}  // namespace app::views
