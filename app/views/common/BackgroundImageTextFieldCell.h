#pragma once
// BackgroundImageTextFieldCell: a text cell of an outline or table drawn over
// an image stretched across the whole width of the view (from its left edge,
// whatever the row's indentation) and the row's height; the text is then
// drawn as any cell's. Without an image (the default) it is a plain text
// cell. Only rows whose kDrawsBackgroundImageRole data is true get the image.
//
// Owned by the view it draws for. GUI thread.

#include <QImage>
#include <QStyledItemDelegate>

namespace app::views {

class BackgroundImageTextFieldCell final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kDrawsBackgroundImageRole = Qt::UserRole + 41;

  using QStyledItemDelegate::QStyledItemDelegate;

  void setImage(const QImage& image) { image_ = image; }
  const QImage& image() const { return image_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QImage image_;
};

}  // namespace app::views
