#include "app/views/common/BackgroundImageTextFieldCell.h"

#include <QAbstractItemView>
#include <QPainter>

namespace app::views {

void BackgroundImageTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  if (!image_.isNull() && index.data(kDrawsBackgroundImageRole).toBool()) {
    // The control's width, not the cell's: the image runs under the indentation too.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.right() + 1;
    painter->drawImage(QRect(0, option.rect.y(), width, option.rect.height()), image_);
  }
  QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace app::views
