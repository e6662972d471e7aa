#pragma once
// The editor's save dialog for graphics projects: a non-native file dialog
// with the media option under the file list. The option's check box sets
// the project's choice at once; the wrapping comment under it says what it
// means, and the dialog lays itself out again when the comment changes.
// Main thread.

#include <QFileDialog>
#include <QWidget>
#include <memory>

#include "graphics/projects/document/CVNCGProjectDocumentSavePanelAccessoryViewController.h"

class QCheckBox;
class QLabel;

namespace graphics::views {

class SavePanelMediaOptionView : public QWidget {
 public:
  explicit SavePanelMediaOptionView(QWidget* parent = nullptr);

  projects::CVNCGProjectDocumentSavePanelAccessoryViewController& controller() { return controller_; }
  QCheckBox* checkBox() const { return checkBox_; }
  QLabel* commentLabel() const { return comment_; }

 private:
  void showControllerState();

  projects::CVNCGProjectDocumentSavePanelAccessoryViewController controller_;
  QCheckBox* checkBox_;
  QLabel* comment_;
};

class ProjectSaveDialog : public QFileDialog {
 public:
  // The project is not owned; it may be null.
  explicit ProjectSaveDialog(const std::shared_ptr<projects::CVNCGProjectDocument>& project,
                             QWidget* parent = nullptr);

  SavePanelMediaOptionView* mediaOption() const { return mediaOption_; }

 private:
  SavePanelMediaOptionView* mediaOption_;
};

}  // namespace graphics::views
