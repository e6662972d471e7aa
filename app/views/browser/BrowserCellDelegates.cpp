/*
 * Paints two kinds of browser cell: a name with a small icon, and a coloured label dot with its
 * text. In both, the widget style first draws the bare cell, then the delegate draws its own
 * content in rectangles supplied by the browser geometry functions. The node behind a cell is
 * looked up from the index on each call, so the delegates keep no row data.
 */
#include "app/views/browser/BrowserCellDelegates.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QPainter>

#include "app/browser/BrowserCellGeometry.h"
#include "app/browser/MediaBrowserRowAppearance.h"
#include "app/views/browser/MediaBrowserImages.h"
#include "app/views/browser/MediaCollectionTreeModel.h"
#include "app/views/browser/RowTextQColour.h"

namespace app::views {

namespace {

// Painting, size hint and editor placement share this side length; if they differed, the editor
// would not line up with the painted text.
constexpr int kImageSide = 16;
constexpr int kLabelFontPoints = 12;

// The view may hand over an index of a proxy model, while nodeAt() works on the tree model's own
// indexes. One proxy layer is unwrapped, so a second one on top would need another step.
const browser::MediaCollectionNode* nodeOf(const QModelIndex& index) {
  QModelIndex source = index;
  if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) source = proxy->mapToSource(index);
  return MediaCollectionTreeModel::nodeAt(source);
}

browser::CellRect cellRect(const QRect& rect) { return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())}; }
// The casts cut off fractions: 10.9 becomes 10.
QRect qRect(const browser::CellRect& rect) {
  return QRect(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
}

// Text and icon are cleared in a copy, so the style draws only the background and selection and
// the name does not appear twice. The caller's option keeps its font and rectangle.
void drawBackground(QPainter* painter, const QStyleOptionViewItem& option) {
  QStyleOptionViewItem background = option;
  background.text.clear();
  background.icon = QIcon();
  const QWidget* widget = option.widget;
  (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
}

}  // namespace

void ImageAndTextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const browser::MediaCollectionNode* node = nodeOf(index);
  if (!node) return QStyledItemDelegate::paint(painter, option, index);
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  drawBackground(painter, item);
  const bool highlighted = item.state & QStyle::State_Selected;
  const browser::RowAppearance appearance = browser::nameCellAppearance(*node, highlighted);
  // A row without an image gets a null icon, and the empty size then tells textFrame() that there
  // is no image to leave room for.
  const QIcon icon = appearance.imageName ? mediaBrowserImage(*appearance.imageName) : QIcon();
  const std::optional<browser::CellSize> imageSize =
      icon.isNull() ? std::nullopt : std::optional<browser::CellSize>(browser::CellSize{kImageSide, kImageSide});
  const browser::CellRect frame = cellRect(item.rect);
  if (imageSize) icon.paint(painter, qRect(browser::imageDrawRect(frame, *imageSize)));
  // Only the left edge moves, so a frame 100 wide leaves 98 for the text, and the name is
  // shortened to that width.
  const QRect text = qRect(browser::textFrame(frame, imageSize)).adjusted(2, 0, 0, 0);
  // The view uses the same painter for other cells, so pen and font must be put back.
  painter->save();
  painter->setPen(colourOf(appearance.textColour));
  painter->setFont(item.font);
  // Plain text, cut at the end: a name is never read as markup.
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    item.fontMetrics.elidedText(QString::fromStdString(node->name()), Qt::ElideRight, text.width()));
  painter->restore();
}

QSize ImageAndTextCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const browser::MediaCollectionNode* node = nodeOf(index);
  if (!node) return size;
  const double textWidth = option.fontMetrics.horizontalAdvance(QString::fromStdString(node->name()));
  // Room for the icon is counted even when the row has none. The 4 extra pixels cover the inset of
  // 2 used in paint() and leave 2 spare.
  size.setWidth(int(browser::imageAndTextCellWidth(textWidth, browser::CellSize{kImageSide, kImageSide})) + 4);
  // The row must hold the icon plus 2 pixels: a base height of 15 grows to 18, while 22 stays.
  size.setHeight(std::max(size.height(), kImageSide + 2));
  return size;
}

void ImageAndTextCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                    const QModelIndex&) const {
  // The icon's space is left free here too, whether or not the row shows one.
  editor->setGeometry(qRect(browser::textFrame(cellRect(option.rect), browser::CellSize{kImageSide, kImageSide})));
}

void FinderLabelCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  // Drawn before the node and label tests, so a cell without a label still shows the row's
  // selection.
  drawBackground(painter, item);
  const browser::MediaCollectionNode* node = nodeOf(index);
  if (!node) return;
  const browser::FinderLabelValue value = browser::finderLabelValue(*node);
  if (!browser::finderLabelDrawsAnything(value.finderLabelIndex)) return;
  const browser::CellRect frame = cellRect(item.rect);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QColor colour = finderLabelColour(value.finderLabelIndex);
  // A factor of 140 divides the colour's brightness by 1.4, for example 210 to 150, which gives
  // the dot a darker rim.
  painter->setPen(colour.darker(140));
  painter->setBrush(colour);
  painter->drawEllipse(qRect(browser::finderLabelImageRect(frame)));
  QFont font = item.font;
  font.setPointSize(kLabelFontPoints);
  painter->setFont(font);
  const bool highlighted = item.state & QStyle::State_Selected;
  // Selection takes precedence: a disabled label in a selected row is white, not gray.
  painter->setPen(highlighted ? Qt::white : (value.enabled ? Qt::black : Qt::gray));
  painter->drawText(qRect(browser::finderLabelNameRect(frame)), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    QString::fromStdString(value.finderLabelName));
  painter->restore();
}

}  // namespace app::views
