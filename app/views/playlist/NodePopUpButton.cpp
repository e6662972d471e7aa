/*
 * Shows a list of node items in a combo box and keeps it in step with what its window hands over.
 * Opening the list first runs the window's handler, which can call showItems() with fresh items
 * before anything is drawn. showItems() compares them with the last list and refills the box only
 * on a difference, but sets the selection and tool tip on each call.
 */
#include "app/views/playlist/NodePopUpButton.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStandardItemModel>

namespace app::views {
namespace {

// The lock images of the node items, drawn once.
QIcon lockIcon(const std::string& image) {
  // Static inside the function, so the pixmaps are made at the first call, when the GUI
  // application exists; QPixmap can't be used before that.
  static const QIcon locked = [] {
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(80, 80, 80), 1.6));
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half circle.
    painter.drawArc(QRectF(3.5, 1.5, 7, 8), 0, 180 * 16);
    painter.fillRect(QRectF(2, 6, 10, 7), QColor(80, 80, 80));
    return QIcon(pixmap);
  }();
  static const QIcon slave = [] {
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 90, 160), 1.6));
    painter.drawEllipse(QRectF(2, 2, 10, 10));
    painter.drawLine(QPointF(7, 4), QPointF(7, 10));
    return QIcon(pixmap);
  }();
  // A transparent icon of the same size, not a null one, so names without an image line up with
  // the others.
  static const QIcon blank = [] {
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
  }();
  if (image == kLockedImage) return locked;
  if (image == kSlaveImage) return slave;
  return blank;
}

}  // namespace

NodePopUpButton::NodePopUpButton(QWidget* parent) : QComboBox(parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

// Measures text plus icon and lets the style add frame and arrow. A 80 pixel name with a 16 pixel
// icon asks for 80 + 16 + 4 = 100 pixels of content; with no selection the icon is null and adds
// nothing.
int NodePopUpButton::widthForSelectedName() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const int text = fontMetrics().horizontalAdvance(currentText());
  const int icon = itemIcon(currentIndex()).isNull() ? 0 : iconSize().width() + 4;
  return style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text + icon, height()), this).width();
}

void NodePopUpButton::showPopup() {
  if (willPopUp_) willPopUp_();
  QComboBox::showPopup();
}

void NodePopUpButton::showItems(const std::vector<NodeMenuItem>& items, std::optional<std::size_t> selected) {
  // Clearing, filling and selecting would otherwise emit index changes that listeners could take
  // for a choice by the user.
  const QSignalBlocker quiet(this);
  if (items != shown_) {
    shown_ = items;
    clear();
    auto* standardModel = qobject_cast<QStandardItemModel*>(model());
    for (const NodeMenuItem& item : items) {
      if (item.separator) {
        // A separator takes up an index of its own, so `selected` counts in `items` and in the box
        // alike.
        insertSeparator(count());
        continue;
      }
      // A node that cannot be chosen says why next to its name.
      const std::string text = item.linkState.empty() ? item.title : item.title + " \u2014 " + item.linkState;
      addItem(lockIcon(item.image), QString::fromStdString(text),
              item.nodeUniqueID ? QString::fromStdString(*item.nodeUniqueID) : QString());
      setItemData(count() - 1, QString::fromStdString(item.linkDetail), Qt::ToolTipRole);
      // QComboBox has no call to disable an item; its default model, a QStandardItemModel, does.
      if (standardModel) standardModel->item(count() - 1)->setEnabled(item.enabled);
    }
  }
  // An index past the end selects nothing: with 4 entries, 3 is the last one accepted and 4
  // becomes -1.
  setCurrentIndex(selected && *selected < static_cast<std::size_t>(count()) ? static_cast<int>(*selected) : -1);
  setToolTip(currentIndex() >= 0 ? itemData(currentIndex(), Qt::ToolTipRole).toString() : QString());
  // The list is wide enough for the longest node name, whatever the button's width.
  int widest = 0;
  for (int i = 0; i < count(); ++i) widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
  view()->setMinimumWidth(widest + iconSize().width() + 48);
}

}  // namespace app::views
