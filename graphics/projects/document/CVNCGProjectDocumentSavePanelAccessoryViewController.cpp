/*
 * Links the save panel's check box to a project held by weak reference, so the panel never keeps a
 * closed project alive. Setting a project or clicking the box ends in updateUI, which rereads the
 * project, rebuilds the comment and calls the layout handler last.
 */
#include "graphics/projects/document/CVNCGProjectDocumentSavePanelAccessoryViewController.h"

#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/text/ByteCountFormatter.h"

namespace graphics::projects {

void CVNCGProjectDocumentSavePanelAccessoryViewController::setProject(
    const std::shared_ptr<CVNCGProjectDocument>& project) {
  project_ = project;
  updateUI();
}

void CVNCGProjectDocumentSavePanelAccessoryViewController::collectMediaCheckBoxAction(bool state) {
  collectAssetCheckBoxState_ = state;
  if (auto project = project_.lock()) project->setCollectsAssets(state);
  updateUI();
}

void CVNCGProjectDocumentSavePanelAccessoryViewController::updateUI() {
  auto project = project_.lock();
  if (!project) return;
  // The project's own value replaces the clicked one, so box and comment agree with what the
  // project holds.
  collectAssetCheckBoxState_ = project->collectsAssets();
  if (collectAssetCheckBoxState_) {
    commentText_ = "Any external media will be copied along with this document. (" +
                   platform::stringFromByteCount(project->assetsBytesCount()) + ")";
  } else {
    commentText_ = "Any external media will need to be accessible to play this document correcly";
  }
  if (needsLayout_) needsLayout_();
}

}  // namespace graphics::projects
