/*
 * Puts a media option, a check box with a comment, into Qt's file dialog for saving a project. The
 * controller holds the state: clicks go to it, and its layout requests make the view read check
 * box and comment back from it.
 */
#include "graphics/views/ProjectSaveDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace graphics::views {

SavePanelMediaOptionView::SavePanelMediaOptionView(QWidget* parent)
    : QWidget(parent),
      checkBox_(new QCheckBox(tr("Copy external media into the document"), this)),
      comment_(new QLabel(tr("Any external media will need to be accessible to play this document correcly"), this)) {
  checkBox_->setObjectName("collectAssetCheckBox");
  comment_->setObjectName("commentTextField");
  comment_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(checkBox_);
  layout->addWidget(comment_);
  controller_.setNeedsLayoutHandler([this] { showControllerState(); });
  // clicked() is not sent by setChecked(), so showControllerState() does not feed back into the
  // controller.
  connect(checkBox_, &QCheckBox::clicked, this, [this](bool checked) { controller_.collectMediaCheckBoxAction(checked); });
  controller_.viewDidLoad();
}

void SavePanelMediaOptionView::showControllerState() {
  checkBox_->setChecked(controller_.collectAssetCheckBoxState());
  const QString text = QString::fromStdString(controller_.commentText());
  if (comment_->text() == text) return;
  comment_->setText(text);
  // A longer comment wraps onto more lines: the dialog grows to show it.
  comment_->updateGeometry();
  if (layout()) layout()->invalidate();
  // A view not yet placed in a dialog is its own window, and then there is no outer layout to
  // refresh.
  if (QWidget* dialog = window(); dialog != this && dialog->layout()) dialog->layout()->activate();
}

ProjectSaveDialog::ProjectSaveDialog(const std::shared_ptr<projects::CVNCGProjectDocument>& project,
                                     QWidget* parent)
    : QFileDialog(parent, tr("Save Project")), mediaOption_(new SavePanelMediaOptionView) {
  // Must come before layout() is used: only Qt's own dialog has a widget layout to add the option
  // to.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptSave);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    // Adding it to the layout makes the dialog its parent, and so its owner.
    grid->addWidget(mediaOption_, grid->rowCount(), 0, 1, grid->columnCount());
  } else {
    layout()->addWidget(mediaOption_);
  }
  if (project) mediaOption_->controller().setProject(project);
}

}  // namespace graphics::views
